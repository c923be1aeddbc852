#pragma once
// The echo socket engine behind the echo service's handles: an open ICMP socket of
// either family and kind, and one request and its answer over it. Internal to
// icmpapi.cpp, which keeps the handle table and the Windows contract.
#include "core/handles.h"
#include "network/icmp6packet.h"
#include "network/icmpapi.h"
#include "network/icmppacket.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <span>
#include <vector>

namespace platform::echosocket {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

inline constexpr size_t kMaxPacket = 65536; // no IPv4 datagram or IPv6 payload exceeds 65535 bytes

// One open handle: its socket, identifier, sequence counter and the options last set.
struct Endpoint {
    UniqueFd fd;
    int family = AF_INET;
    EchoSocketKind kind = EchoSocketKind::Automatic;
    uint16_t id = 0;
    uint16_t sequence = 0;
    int ttl = -2; // -2: not set yet; -1: the system default
    int tos = -1;
    int pmtu = -1;
    // The last request got no reply, so an error about it may still come in late.
    bool mayHoldStale = false;
    std::vector<uint8_t> request;
    std::vector<uint8_t> received = std::vector<uint8_t>(kMaxPacket);
    std::mutex busy; // one request at a time per handle
};

// A socket of that family (AF_INET or AF_INET6), of the forced kind or else the first
// the system grants; null with errno set when none opens.
[[nodiscard]] std::unique_ptr<Endpoint> open(int family, EchoSocketKind kind);

// What came back for a request: the judged outcome, when, and its datagram's TTL.
template <class Outcome>
struct Received {
    Outcome outcome;
    Clock::time_point at;
    uint8_t ttl = 0; // of the datagram the outcome describes
};

// How an exchange ended: a status, and for a reply or an error what came back.
template <class Outcome>
struct Exchanged {
    uint32_t status = IP_REQ_TIMED_OUT;
    Received<Outcome> result;
    uint32_t roundTripMs = 0;
};

// One request to destination and its answer, within timeoutMs; the endpoint must be
// of the destination's family, and the caller holds its busy lock.
[[nodiscard]] Exchanged<icmp::Outcome> exchange(Endpoint &endpoint, uint32_t destination,
                                                std::span<const uint8_t> payload,
                                                const IP_OPTION_INFORMATION *options, uint32_t timeoutMs);
[[nodiscard]] Exchanged<icmp6::Outcome> exchange(Endpoint &endpoint, const sockaddr_in6 &destination,
                                                 std::span<const uint8_t> payload,
                                                 const IP_OPTION_INFORMATION *options, uint32_t timeoutMs);

} // namespace platform::echosocket
