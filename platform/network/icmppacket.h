#pragma once
// ICMPv4 echo packets: building a request and judging what a socket received.
// Pure functions over bytes, so every path can be tested and fuzzed without a network.
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::icmp {

// The echo header, the same in both ICMP versions. The message types are the system's
// (ICMP_ECHO and the rest in <netinet/ip_icmp.h> or <linux/icmp.h>).
inline constexpr size_t kHeaderSize = 8;

// The Internet checksum (RFC 1071) over the bytes.
[[nodiscard]] uint16_t Checksum(std::span<const uint8_t> bytes);

// Writes header and payload into out (kHeaderSize + payload.size() bytes), checksum set.
void BuildEchoRequest(uint16_t id, uint16_t sequence, std::span<const uint8_t> payload,
                      std::span<uint8_t> out);

// The request a received packet must answer.
struct Expected {
    uint16_t id = 0;
    uint16_t sequence = 0;
    uint32_t destination = 0; // network byte order
    std::span<const uint8_t> payload;
    // A group or anycast destination: its members answer from addresses of their own,
    // so a reply counts from any sender; errors must still quote this destination.
    bool anySender = false;
};

enum class Verdict {
    NotOurs, // foreign, corrupt, truncated, stale or our own request: keep waiting
    Reply,   // our echo reply
    Error,   // an ICMP error about our request
};

struct Outcome {
    Verdict verdict = Verdict::NotOurs;
    uint32_t status = 0;       // IP status code; for Reply IP_SUCCESS
    uint32_t from = 0;         // network byte order; 0 when the packet does not say
    size_t dataOffset = 0;     // Reply: where the echoed data starts in the packet
    size_t dataSize = 0;
    bool hasIpHeader = false;  // the fields below come from the packet's IP header
    uint8_t ttl = 0;
    uint8_t tos = 0;
    uint8_t flags = 0;         // IP flag bits as the echo service reports them (0x02 = DF)
};

// A packet from a raw ICMP socket: IP header, then ICMP.
[[nodiscard]] Outcome ParseRawPacket(std::span<const uint8_t> packet, const Expected &expected);

// A datagram from a ping socket: ICMP only; from is the sender the socket reported.
[[nodiscard]] Outcome ParsePingDatagram(std::span<const uint8_t> datagram, uint32_t from,
                                        const Expected &expected);

// An entry of a ping socket's error queue (IP_RECVERR): the ICMP type and code the
// kernel reports, the router or host that sent it, the destination of the request it
// is about (the entry's msg_name) and the quoted request it returns (ICMP header first).
[[nodiscard]] Outcome ParseQueuedError(uint8_t type, uint8_t code, uint32_t offender, uint32_t destination,
                                       std::span<const uint8_t> quotedRequest,
                                       const Expected &expected);

// The status for an ICMP error message; 0 for a type that is no error about a request.
[[nodiscard]] uint32_t StatusFromIcmpError(uint8_t type, uint8_t code);

// The status for an errno from sending.
[[nodiscard]] uint32_t StatusFromSendErrno(int error);

} // namespace platform::icmp
