// Input: a mode byte, then what we sent (id, sequence, payload length, payload),
// then the received bytes. The mode picks the socket kind whose parser sees them.
#include "network/icmp6packet.h"

#include <cstdlib>
#include <cstring>
#include <span>

using namespace platform::icmp6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    const uint8_t mode = data[0];
    Expected expected;
    expected.id = uint16_t(data[1] << 8 | data[2]);
    expected.sequence = uint16_t(data[3] << 8 | data[4]);
    expected.destination = in6addr_loopback;
    const size_t payloadSize = std::min<size_t>(data[5], size - 6);
    expected.payload = {data + 6, payloadSize};
    const std::span<const uint8_t> received(data + 6 + payloadSize, size - 6 - payloadSize);
    in6_addr router{};
    router.s6_addr[15] = 9;

    Outcome outcome;
    switch (mode % 3) {
    case 0:
        outcome = ParseRawMessage(received, (mode & 0x80) ? router : in6addr_loopback, expected);
        break;
    case 1:
        outcome = ParsePingDatagram(received, in6addr_loopback, expected);
        break;
    default:
        outcome = ParseQueuedError(mode >> 5, mode & 0x07, router, in6addr_loopback, received, expected);
        break;
    }
    if (outcome.verdict == Verdict::Reply) {
        // A reply names data that lies inside what was received and equals what we sent.
        if (outcome.dataOffset + outcome.dataSize > received.size() || outcome.dataSize != payloadSize
            || (payloadSize && std::memcmp(received.data() + outcome.dataOffset, expected.payload.data(), payloadSize)))
            std::abort();
    }
    if (outcome.verdict == Verdict::Error && outcome.status == 0)
        std::abort();
    return 0;
}
