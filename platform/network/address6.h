#pragma once
// IPv6 address texts: a literal (with an optional %scope) and its canonical form.
// The IPv6 counterpart of inet_addr and inet_ntoa; no name is ever looked up.
#include <netinet/in.h>
#include <string>

namespace platform {

// True when text is an IPv6 literal such as "::1", "2001:db8::2" or "fe80::1%lo";
// address then holds it with its scope. A text with a NUL is never a literal.
[[nodiscard]] bool ParseAddress6(const std::string &text, sockaddr_in6 &address);

// The compressed form, with the scope as an interface name where there is one
// ("fe80::1%lo"), else as its number.
[[nodiscard]] std::string Address6Text(const sockaddr_in6 &address);

} // namespace platform
