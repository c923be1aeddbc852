// Input: a mode byte, then what we sent (id, sequence, payload length, payload),
// then the received bytes. The mode picks the socket kind whose parser sees them.
#include "network/icmpapi.h"
#include "network/icmppacket.h"

#include <cstdlib>
#include <cstring>
#include <span>

using namespace platform::icmp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    const uint8_t mode = data[0];
    Expected expected;
    expected.id = uint16_t(data[1] << 8 | data[2]);
    expected.sequence = uint16_t(data[3] << 8 | data[4]);
    expected.destination = 0x0100007F; // 127.0.0.1
    const size_t payloadSize = std::min<size_t>(data[5], size - 6);
    expected.payload = {data + 6, payloadSize};
    const std::span<const uint8_t> received(data + 6 + payloadSize, size - 6 - payloadSize);

    Outcome outcome;
    switch (mode % 3) {
    case 0:
        outcome = ParseRawPacket(received, expected);
        break;
    case 1:
        outcome = ParsePingDatagram(received, expected.destination, expected);
        break;
    default:
        outcome = ParseQueuedError(mode >> 4, mode & 0x0F, 0x0200007F, expected.destination, received, expected);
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
