#include "network/icmp6packet.h"

#include "network/icmpapi.h"

#include <algorithm>
#include <cstring>

namespace platform::icmp6 {
namespace {

constexpr uint8_t kNextIcmp6 = 58;
constexpr uint8_t kNextHopByHop = 0;
constexpr uint8_t kNextRouting = 43;
constexpr uint8_t kNextFragment = 44;
constexpr uint8_t kNextDestOptions = 60;

uint16_t load16(std::span<const uint8_t> bytes, size_t at)
{
    return uint16_t(bytes[at] << 8 | bytes[at + 1]);
}

bool sameAddress(const in6_addr &a, const in6_addr &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool isOurRequest(std::span<const uint8_t> icmp, const Expected &expected)
{
    return icmp::QuotesEcho(icmp, kEchoRequest, expected.id, expected.sequence, expected.payload);
}

// The ICMPv6 part of a quoted IPv6 packet sent to our destination, past any extension
// headers (a request the source had to fragment carries a fragment header); empty
// when the quote is no such packet or is cut before its ICMPv6 header.
std::span<const uint8_t> quotedIcmp(std::span<const uint8_t> packet, const in6_addr &destination)
{
    if (packet.size() < kIpHeaderSize || packet[0] >> 4 != 6)
        return {};
    in6_addr to;
    std::memcpy(&to, packet.data() + 24, sizeof to);
    if (!sameAddress(to, destination))
        return {};
    uint8_t next = packet[6];
    size_t at = kIpHeaderSize;
    for (;;) {
        if (at > packet.size())
            return {};
        if (next == kNextIcmp6)
            return packet.subspan(at);
        if (packet.size() - at < 8)
            return {};
        size_t length;
        switch (next) {
        case kNextHopByHop:
        case kNextRouting:
        case kNextDestOptions:
            length = (size_t(packet[at + 1]) + 1) * 8;
            break;
        case kNextFragment:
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
    Outcome outcome;
    if (message.size() < kHeaderSize)
        return outcome;
    const uint8_t type = message[0];
    if (type == kEchoReply) {
        const auto data = message.subspan(kHeaderSize);
        if (!icmp::IsEcho(message, kEchoReply, expected.id, expected.sequence)
            || !sameAddress(from, expected.destination) || !std::ranges::equal(data, expected.payload))
            return outcome;
        outcome.verdict = Verdict::Reply;
        outcome.status = IP_SUCCESS;
        outcome.from = from;
        outcome.dataOffset = kHeaderSize;
        outcome.dataSize = data.size();
        return outcome;
    }
    const uint32_t status = StatusFromIcmp6Error(type, message[1]);
    if (!errorsInLine || status == 0
        || !isOurRequest(quotedIcmp(message.subspan(kHeaderSize), expected.destination), expected))
        return outcome;
    outcome.verdict = Verdict::Error;
    outcome.status = status;
    outcome.from = from;
    return outcome;
}

} // namespace

void BuildEchoRequest(uint16_t id, uint16_t sequence, std::span<const uint8_t> payload, std::span<uint8_t> out)
{
    icmp::WriteEcho(kEchoRequest, id, sequence, payload, out);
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
    Outcome outcome;
    const uint32_t status = StatusFromIcmp6Error(type, code);
    if (status == 0 || !sameAddress(quotedDestination, expected.destination)
        || !isOurRequest(quotedRequest, expected))
        return outcome;
    outcome.verdict = Verdict::Error;
    outcome.status = status;
    outcome.from = offender;
    return outcome;
}

uint32_t StatusFromIcmp6Error(uint8_t type, uint8_t code)
{
    switch (type) {
    case kDestUnreachable:
        switch (code) {
        case 0: // no route to destination
        case 6: // reject route to destination
            return IP_DEST_NET_UNREACHABLE;
        case 4:
            return IP_DEST_PORT_UNREACHABLE;
        case 7:
            return IP_BAD_ROUTE; // error in the source routing header
        default:
            // address unreachable, administratively prohibited, beyond scope, policy:
            // the host cannot be reached, as IPv4 reports a prohibited host.
            return IP_DEST_HOST_UNREACHABLE;
        }
    case kPacketTooBig:
        return IP_PACKET_TOO_BIG;
    case kTimeExceeded:
        return code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case kParameterProblem:
        return IP_PARAM_PROBLEM;
    default:
        return 0;
    }
}

} // namespace platform::icmp6
