#pragma once
// What the ICMPv4 and ICMPv6 packet judges share: the echo header, the checks that a
// reply or a quoted request is ours, the outcomes they fill, and error-to-status tables.
// Internal to icmppacket.cpp and icmp6packet.cpp.
#include "network/icmpapi.h"
#include "network/icmppacket.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <span>

namespace platform::icmp::detail {

inline uint16_t load16(std::span<const uint8_t> bytes, size_t at)
{
    return uint16_t(bytes[at] << 8 | bytes[at + 1]);
}

inline bool sameAddress(uint32_t a, uint32_t b)
{
    return a == b;
}

inline bool sameAddress(const in6_addr &a, const in6_addr &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The echo header (type, code 0, checksum 0, identifier, sequence) and the payload
// behind it, into out (kHeaderSize + payload.size() bytes).
inline void writeEcho(uint8_t type, uint16_t id, uint16_t sequence, std::span<const uint8_t> payload,
                      std::span<uint8_t> out)
{
    out[0] = type;
    out[1] = 0;
    out[2] = out[3] = 0;
    out[4] = uint8_t(id >> 8);
    out[5] = uint8_t(id);
    out[6] = uint8_t(sequence >> 8);
    out[7] = uint8_t(sequence);
    if (!payload.empty())
        std::memcpy(out.data() + kHeaderSize, payload.data(), payload.size());
}

// Whether message starts with an echo header of that type, code 0, id and sequence.
inline bool isEcho(std::span<const uint8_t> message, uint8_t type, uint16_t id, uint16_t sequence)
{
    return message.size() >= kHeaderSize && message[0] == type && message[1] == 0 && load16(message, 4) == id
           && load16(message, 6) == sequence;
}

// Whether a quoted request (header first, often cut short) is a copy of that echo:
// the same header and, as far as the quote goes, the same data. Bytes past the data
// are a quote's padding or RFC 4884 extensions.
inline bool quotesEcho(std::span<const uint8_t> quote, uint8_t type, uint16_t id, uint16_t sequence,
                       std::span<const uint8_t> payload)
{
    if (!isEcho(quote, type, id, sequence))
        return false;
    const auto data = quote.subspan(kHeaderSize);
    const size_t compared = std::min(data.size(), payload.size());
    return std::ranges::equal(data.first(compared), payload.first(compared));
}

// The request an ICMP error quotes, as far as the quote goes, and where it was sent;
// no bytes when the quote is not a sound packet.
template <class Address>
struct Quote {
    Address destination{};
    std::span<const uint8_t> request;
};

// Our reply: an echo of replyType answering expected, from its destination (from anyone
// for a group or anycast destination), with exactly our data behind the header;
// anything else is not ours.
template <class Outcome, class Expected>
Outcome judgeReply(std::span<const uint8_t> message, uint8_t replyType, const decltype(Expected::destination) &from,
                   const Expected &expected)
{
    Outcome outcome;
    if (!isEcho(message, replyType, expected.id, expected.sequence)
        || (!expected.anySender && !sameAddress(from, expected.destination)))
        return outcome;
    const auto data = message.subspan(kHeaderSize);
    if (!std::ranges::equal(data, expected.payload))
        return outcome;
    outcome.verdict = Verdict::Reply;
    outcome.status = IP_SUCCESS;
    outcome.from = from;
    outcome.dataOffset = kHeaderSize;
    outcome.dataSize = data.size();
    return outcome;
}

// An error about our request: status is the error's (0 for a type that is no error
// about a request), and the quote is our request of requestType to our destination.
template <class Outcome, class Expected>
Outcome judgeError(uint32_t status, const decltype(Expected::destination) &from,
                   const Quote<decltype(Expected::destination)> &quote, uint8_t requestType, const Expected &expected)
{
    Outcome outcome;
    if (status == 0 || !sameAddress(quote.destination, expected.destination)
        || !quotesEcho(quote.request, requestType, expected.id, expected.sequence, expected.payload))
        return outcome;
    outcome.verdict = Verdict::Error;
    outcome.status = status;
    outcome.from = from;
    return outcome;
}

inline constexpr int kAnyCode = -1;

// A row of a table from ICMP error to status: the first row of the type whose code
// matches, or that takes any code, holds.
struct ErrorStatus {
    uint8_t type;
    int code;
    uint32_t status;
};

// The status for an error of that type and code; 0 when the table has no row for it.
inline uint32_t statusOf(std::span<const ErrorStatus> table, uint8_t type, uint8_t code)
{
    const auto row = std::ranges::find_if(
        table, [&](const ErrorStatus &r) { return r.type == type && (r.code == kAnyCode || r.code == code); });
    return row == table.end() ? 0 : row->status;
}

} // namespace platform::icmp::detail
