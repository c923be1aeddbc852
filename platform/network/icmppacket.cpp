#include "network/icmppacket.h"

#include "network/echomessage.h"
#include "network/icmpapi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>

namespace platform::icmp {
namespace {

using detail::load16;

constexpr detail::ErrorStatus kErrorStatuses[] = {
    {ICMP_DEST_UNREACH, ICMP_NET_UNREACH, IP_DEST_NET_UNREACHABLE},
    {ICMP_DEST_UNREACH, ICMP_NET_UNKNOWN, IP_DEST_NET_UNREACHABLE},
    {ICMP_DEST_UNREACH, ICMP_NET_ANO, IP_DEST_NET_UNREACHABLE},
    {ICMP_DEST_UNREACH, ICMP_NET_UNR_TOS, IP_DEST_NET_UNREACHABLE},
    {ICMP_DEST_UNREACH, ICMP_PROT_UNREACH, IP_DEST_PROT_UNREACHABLE},
    {ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, IP_DEST_PORT_UNREACHABLE},
    {ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, IP_PACKET_TOO_BIG},
    {ICMP_DEST_UNREACH, ICMP_SR_FAILED, IP_BAD_ROUTE},
    {ICMP_DEST_UNREACH, detail::kAnyCode, IP_DEST_HOST_UNREACHABLE},
    {ICMP_SOURCE_QUENCH, detail::kAnyCode, IP_SOURCE_QUENCH},
    {ICMP_TIME_EXCEEDED, ICMP_EXC_FRAGTIME, IP_TTL_EXPIRED_REASSEM},
    {ICMP_TIME_EXCEEDED, detail::kAnyCode, IP_TTL_EXPIRED_TRANSIT},
    {ICMP_PARAMETERPROB, detail::kAnyCode, IP_PARAM_PROBLEM},
};

uint32_t loadAddress(std::span<const uint8_t> bytes, size_t at)
{
    uint32_t address;
    std::memcpy(&address, bytes.data() + at, 4); // stays in network byte order
    return address;
}

// Length of a well-formed IPv4 header carrying ICMP at the front of bytes, else 0.
size_t icmpIpHeaderLength(std::span<const uint8_t> bytes)
{
    if (bytes.size() < sizeof(iphdr) || bytes[0] >> 4 != 4)
        return 0;
    const size_t length = size_t(bytes[0] & 0x0F) * 4;
    if (length < sizeof(iphdr) || length > bytes.size())
        return 0;
    return bytes[9] == IPPROTO_ICMP ? length : 0;
}

// The ICMP part of a quoted IPv4 packet, which a router cuts where it likes, and where
// the packet went; no bytes when its header is not sound.
detail::Quote<uint32_t> quoteOf(std::span<const uint8_t> packet)
{
    const size_t header = icmpIpHeaderLength(packet);
    if (header == 0)
        return {};
    const size_t total = std::clamp<size_t>(load16(packet, 2), header, packet.size());
    return {loadAddress(packet, 16), packet.subspan(header, total - header)};
}

// An ICMP message (header first) that is our reply or an error about our request.
Outcome judgeIcmp(std::span<const uint8_t> icmp, uint32_t from, const Expected &expected)
{
    if (icmp.size() < kHeaderSize || Checksum(icmp) != 0)
        return {};
    if (icmp[0] == ICMP_ECHOREPLY)
        return detail::judgeReply<Outcome>(icmp, ICMP_ECHOREPLY, from, expected);
    return detail::judgeError<Outcome>(StatusFromIcmpError(icmp[0], icmp[1]), from,
                                       quoteOf(icmp.subspan(kHeaderSize)), ICMP_ECHO, expected);
}

} // namespace

uint16_t Checksum(std::span<const uint8_t> bytes)
{
    // Two 16-bit words at a time: the one's complement sum folds the carries back in the end.
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 3 < bytes.size(); i += 4)
        sum += uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 | bytes[i + 3];
    for (; i + 1 < bytes.size(); i += 2)
        sum += uint32_t(bytes[i] << 8 | bytes[i + 1]);
    if (i < bytes.size())
        sum += uint32_t(bytes[i] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

void BuildEchoRequest(uint16_t id, uint16_t sequence, std::span<const uint8_t> payload,
                      std::span<uint8_t> out)
{
    detail::writeEcho(ICMP_ECHO, id, sequence, payload, out);
    const uint16_t sum = Checksum(out.first(kHeaderSize + payload.size()));
    out[2] = uint8_t(sum >> 8);
    out[3] = uint8_t(sum);
}

Outcome ParseRawPacket(std::span<const uint8_t> packet, const Expected &expected)
{
    const size_t header = icmpIpHeaderLength(packet);
    if (header == 0)
        return {};
    const size_t total = load16(packet, 2);
    const uint16_t fragment = load16(packet, 6);
    if (total < header || total > packet.size() || (fragment & 0x3FFF) != 0)
        return {};
    Outcome outcome = judgeIcmp(packet.subspan(header, total - header), loadAddress(packet, 12), expected);
    if (outcome.verdict == Verdict::NotOurs)
        return outcome;
    outcome.dataOffset += header;
    outcome.hasIpHeader = true;
    outcome.tos = packet[1];
    outcome.ttl = packet[8];
    outcome.flags = uint8_t(fragment >> 13);
    return outcome;
}

Outcome ParsePingDatagram(std::span<const uint8_t> datagram, uint32_t from, const Expected &expected)
{
    // A ping socket hands errors over through its error queue, never in line.
    if (!datagram.empty() && datagram[0] != ICMP_ECHOREPLY)
        return {};
    return judgeIcmp(datagram, from, expected);
}

Outcome ParseQueuedError(uint8_t type, uint8_t code, uint32_t offender, uint32_t destination,
                         std::span<const uint8_t> quotedRequest, const Expected &expected)
{
    // The socket is found by identifier alone, so another process's request with our
    // identifier and sequence to elsewhere lands here too.
    return detail::judgeError<Outcome>(StatusFromIcmpError(type, code), offender, {destination, quotedRequest},
                                       ICMP_ECHO, expected);
}

uint32_t StatusFromIcmpError(uint8_t type, uint8_t code)
{
    return detail::statusOf(kErrorStatuses, type, code);
}

uint32_t StatusFromSendErrno(int error)
{
    switch (error) {
    case ENETUNREACH:
        return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
        return IP_DEST_HOST_UNREACHABLE;
    case EMSGSIZE:
        return IP_PACKET_TOO_BIG;
    case ENOBUFS:
    case ENOMEM:
        return IP_NO_RESOURCES;
    default:
        return IP_GENERAL_FAILURE;
    }
}

} // namespace platform::icmp
