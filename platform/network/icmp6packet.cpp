#include "network/icmp6packet.h"

#include "network/echomessage.h"
#include "network/icmpapi.h"

#include <cstring>
#include <netinet/icmp6.h>
#include <netinet/ip6.h>

namespace platform::icmp6 {
namespace {

using icmp::detail::load16;

constexpr icmp::detail::ErrorStatus kErrorStatuses[] = {
    {ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOROUTE, IP_DEST_NET_UNREACHABLE},
    {ICMP6_DST_UNREACH, 6, IP_DEST_NET_UNREACHABLE}, // reject route to destination
    {ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOPORT, IP_DEST_PORT_UNREACHABLE},
    {ICMP6_DST_UNREACH, 7, IP_BAD_ROUTE}, // error in the source routing header
    // Address unreachable, administratively prohibited, beyond scope, policy: the host
    // cannot be reached, as IPv4 reports a prohibited host.
    {ICMP6_DST_UNREACH, icmp::detail::kAnyCode, IP_DEST_HOST_UNREACHABLE},
    {ICMP6_PACKET_TOO_BIG, icmp::detail::kAnyCode, IP_PACKET_TOO_BIG},
    {ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_REASSEMBLY, IP_TTL_EXPIRED_REASSEM},
    {ICMP6_TIME_EXCEEDED, icmp::detail::kAnyCode, IP_TTL_EXPIRED_TRANSIT},
    {ICMP6_PARAM_PROB, icmp::detail::kAnyCode, IP_PARAM_PROBLEM},
};

// The ICMPv6 part of a quoted IPv6 packet past any extension headers (a request the
// source had to fragment carries a fragment header), and where the packet went; no
// bytes when the quote is no such packet or is cut before its ICMPv6 header.
icmp::detail::Quote<in6_addr> quoteOf(std::span<const uint8_t> packet)
{
    if (packet.size() < sizeof(ip6_hdr) || packet[0] >> 4 != 6)
        return {};
    in6_addr to;
    std::memcpy(&to, packet.data() + 24, sizeof to);
    uint8_t next = packet[6];
    size_t at = sizeof(ip6_hdr);
    for (;;) {
        if (at > packet.size())
            return {};
        if (next == IPPROTO_ICMPV6)
            return {to, packet.subspan(at)};
        if (packet.size() - at < 8)
            return {};
        size_t length;
        switch (next) {
        case IPPROTO_HOPOPTS:
        case IPPROTO_ROUTING:
        case IPPROTO_DSTOPTS:
            length = (size_t(packet[at + 1]) + 1) * 8;
            break;
        case IPPROTO_FRAGMENT:
            if ((load16(packet, at + 2) & 0xFFF8) != 0)
                return {}; // a later fragment holds no ICMPv6 header
            length = 8;
            break;
        default:
            return {};
        }
        next = packet[at];
        at += length;
    }
}

// A message that is our reply, or (when errors come in line) an error about our request.
Outcome judge(std::span<const uint8_t> message, const in6_addr &from, const Expected &expected, bool errorsInLine)
{
    if (message.size() < kHeaderSize)
        return {};
    if (message[0] == ICMP6_ECHO_REPLY)
        return icmp::detail::judgeReply<Outcome>(message, ICMP6_ECHO_REPLY, from, expected);
    if (!errorsInLine)
        return {};
    return icmp::detail::judgeError<Outcome>(StatusFromIcmp6Error(message[0], message[1]), from,
                                             quoteOf(message.subspan(kHeaderSize)), ICMP6_ECHO_REQUEST, expected);
}

} // namespace

void BuildEchoRequest(uint16_t id, uint16_t sequence, std::span<const uint8_t> payload, std::span<uint8_t> out)
{
    icmp::detail::writeEcho(ICMP6_ECHO_REQUEST, id, sequence, payload, out);
}

Outcome ParseRawMessage(std::span<const uint8_t> message, const in6_addr &from, const Expected &expected)
{
    return judge(message, from, expected, true);
}

Outcome ParsePingDatagram(std::span<const uint8_t> datagram, const in6_addr &from, const Expected &expected)
{
    // A ping socket hands errors over through its error queue, never in line.
    return judge(datagram, from, expected, false);
}

Outcome ParseQueuedError(uint8_t type, uint8_t code, const in6_addr &offender, const in6_addr &quotedDestination,
                         std::span<const uint8_t> quotedRequest, const Expected &expected)
{
    return icmp::detail::judgeError<Outcome>(StatusFromIcmp6Error(type, code), offender,
                                             {quotedDestination, quotedRequest}, ICMP6_ECHO_REQUEST, expected);
}

uint32_t StatusFromIcmp6Error(uint8_t type, uint8_t code)
{
    return icmp::detail::statusOf(kErrorStatuses, type, code);
}

} // namespace platform::icmp6
