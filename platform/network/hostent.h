#pragma once
// The hostent that WinSock's lookup writes into the caller's buffer, as pure code
// over bytes, apart from the threads and the resolver.
#include "network/resolver.h"

#include <netdb.h>

namespace platform {

// Writes entry as a hostent at buffer[0], with its name, its address list and the
// addresses inside the buffer: its IPv4 addresses, or its IPv6 ones when it has none.
// As many addresses fit as the length allows; the first always does, else the result
// is WSAENOBUFS. bytes is the length used, or the length the whole entry needs. The
// buffer must be aligned for hostent (WSAEFAULT otherwise).
[[nodiscard]] int PackHostEntry(const HostEntry &entry, char *buffer, int length, int &bytes);

} // namespace platform
