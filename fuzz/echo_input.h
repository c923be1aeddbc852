#pragma once
// The input the echo packet fuzzers of both ICMP versions read, and the checks that
// every outcome must pass. Input: a mode byte, then what we sent (id, sequence,
// payload length, payload), then the received bytes. The mode picks the socket kind
// whose parser sees them.
#include "network/icmppacket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

namespace fuzzecho {

struct Input {
    uint8_t mode = 0;
    uint16_t id = 0;
    uint16_t sequence = 0;
    std::span<const uint8_t> payload;
    std::span<const uint8_t> received;
};

// Nothing for an input too short to say what was sent.
inline std::optional<Input> decode(const uint8_t *data, size_t size)
{
    if (size < 6)
        return std::nullopt;
    const size_t payloadSize = std::min<size_t>(data[5], size - 6);
    return Input{data[0], uint16_t(data[1] << 8 | data[2]), uint16_t(data[3] << 8 | data[4]),
                 {data + 6, payloadSize}, {data + 6 + payloadSize, size - 6 - payloadSize}};
}

// The request we sent to destination.
template <class Expected>
Expected expectedOf(const Input &input, const decltype(Expected::destination) &destination)
{
    Expected expected;
    expected.id = input.id;
    expected.sequence = input.sequence;
    expected.destination = destination;
    expected.payload = input.payload;
    return expected;
}

// A reply names data that lies inside what was received and equals what we sent; an
// error says which. Anything else aborts, so that the fuzzer keeps the input.
template <class Outcome>
void check(const Outcome &outcome, const Input &input)
{
    using platform::icmp::Verdict;
    const size_t payloadSize = input.payload.size();
    if (outcome.verdict == Verdict::Reply) {
        if (outcome.dataOffset + outcome.dataSize > input.received.size() || outcome.dataSize != payloadSize
            || (payloadSize
                && std::memcmp(input.received.data() + outcome.dataOffset, input.payload.data(), payloadSize)))
            std::abort();
    }
    if (outcome.verdict == Verdict::Error && outcome.status == 0)
        std::abort();
}

} // namespace fuzzecho
