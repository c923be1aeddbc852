#include "network/icmppacket.h"

#include "network/icmpapi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::icmp {
namespace {

constexpr size_t kMinIpHeader = 20;

uint16_t load16(std::span<const uint8_t> bytes, size_t at)
{
    return uint16_t(bytes[at] << 8 | bytes[at + 1]);
}

uint32_t loadAddress(std::span<const uint8_t> bytes, size_t at)
{
    uint32_t address;
    std::memcpy(&address, bytes.data() + at, 4); // stays in network byte order
    return address;
}

// Length of a well-formed IPv4 header carrying ICMP at the front of bytes, else 0.
size_t icmpIpHeaderLength(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kMinIpHeader || bytes[0] >> 4 != 4)
        return 0;
    const size_t length = size_t(bytes[0] & 0x0F) * 4;
    if (length < kMinIpHeader || length > bytes.size())
        return 0;
    return bytes[9] == 1 ? length : 0; // protocol ICMP
}

// A quoted echo request (ICMP header first, often cut short) is a copy of ours: same
// identifier, sequence and data. Bytes past our data are a quote's padding or RFC 4884
// extensions, not part of the request.
bool quotesOurRequest(std::span<const uint8_t> icmp, const Expected &expected)
{
    return QuotesEcho(icmp, kEchoRequest, expected.id, expected.sequence, expected.payload);
}

// An ICMP message (header first) that is our reply or an error about our request.
Outcome judgeIcmp(std::span<const uint8_t> icmp, uint32_t from, const Expected &expected)
{
    Outcome outcome;
    if (icmp.size() < kHeaderSize || Checksum(icmp) != 0)
        return outcome;
    const uint8_t type = icmp[0];
    const uint8_t code = icmp[1];
    if (type == kEchoReply) {
        const auto data = icmp.subspan(kHeaderSize);
        if (!IsEcho(icmp, kEchoReply, expected.id, expected.sequence) || from != expected.destination
            || !std::ranges::equal(data, expected.payload))
            return outcome;
        outcome.verdict = Verdict::Reply;
        outcome.status = IP_SUCCESS;
        outcome.from = from;
        outcome.dataOffset = kHeaderSize;
        outcome.dataSize = data.size();
        return outcome;
    }
    const uint32_t status = StatusFromIcmpError(type, code);
    if (status == 0)
        return outcome;
    // The quoted datagram is ours only if its header is sound and it went to our target.
    const auto quoted = icmp.subspan(kHeaderSize);
    const size_t quotedHeader = icmpIpHeaderLength(quoted);
    if (quotedHeader == 0 || loadAddress(quoted, 16) != expected.destination)
        return outcome;
    const size_t quotedTotal = std::clamp<size_t>(load16(quoted, 2), quotedHeader, quoted.size());
    if (!quotesOurRequest(quoted.subspan(quotedHeader, quotedTotal - quotedHeader), expected))
        return outcome;
    outcome.verdict = Verdict::Error;
    outcome.status = status;
    outcome.from = from;
    return outcome;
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

void WriteEcho(uint8_t type, uint16_t id, uint16_t sequence, std::span<const uint8_t> payload,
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

bool IsEcho(std::span<const uint8_t> message, uint8_t type, uint16_t id, uint16_t sequence)
{
    return message.size() >= kHeaderSize && message[0] == type && message[1] == 0 && load16(message, 4) == id
           && load16(message, 6) == sequence;
}

bool QuotesEcho(std::span<const uint8_t> quote, uint8_t type, uint16_t id, uint16_t sequence,
                std::span<const uint8_t> payload)
{
    if (!IsEcho(quote, type, id, sequence))
        return false;
    const auto data = quote.subspan(kHeaderSize);
    const size_t compared = std::min(data.size(), payload.size());
    return std::ranges::equal(data.first(compared), payload.first(compared));
}

void BuildEchoRequest(uint16_t id, uint16_t sequence, std::span<const uint8_t> payload,
                      std::span<uint8_t> out)
{
    WriteEcho(kEchoRequest, id, sequence, payload, out);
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
    if (!datagram.empty() && datagram[0] != kEchoReply)
        return {};
    return judgeIcmp(datagram, from, expected);
}

Outcome ParseQueuedError(uint8_t type, uint8_t code, uint32_t offender, uint32_t destination,
                         std::span<const uint8_t> quotedRequest, const Expected &expected)
{
    Outcome outcome;
    const uint32_t status = StatusFromIcmpError(type, code);
    // The socket is found by identifier alone, so another process's request with our
    // identifier and sequence to elsewhere lands here too.
    if (status == 0 || destination != expected.destination || !quotesOurRequest(quotedRequest, expected))
        return outcome;
    outcome.verdict = Verdict::Error;
    outcome.status = status;
    outcome.from = offender;
    return outcome;
}

uint32_t StatusFromIcmpError(uint8_t type, uint8_t code)
{
    switch (type) {
    case kDestUnreachable:
        switch (code) {
        case 0:  // net
        case 6:  // net unknown
        case 9:  // net administratively prohibited
        case 11: // net unreachable for TOS
            return IP_DEST_NET_UNREACHABLE;
        case 2:
            return IP_DEST_PROT_UNREACHABLE;
        case 3:
            return IP_DEST_PORT_UNREACHABLE;
        case 4:
            return IP_PACKET_TOO_BIG;
        case 5:
            return IP_BAD_ROUTE; // source route failed
        default:
            return IP_DEST_HOST_UNREACHABLE;
        }
    case kSourceQuench:
        return IP_SOURCE_QUENCH;
    case kTimeExceeded:
        return code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case kParameterProblem:
        return IP_PARAM_PROBLEM;
    default:
        return 0;
    }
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
