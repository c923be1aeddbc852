// An ICMPv4 echo outcome for every input that echo_input.h describes.
#include "echo_input.h"
#include "network/icmppacket.h"

using namespace platform::icmp;

// Runs the received bytes of one decoded input through one of three ICMPv4 reply parsers, picked
// by the mode byte modulo 3, then checks the outcome against the request.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto input = fuzzecho::decode(data, size);
    if (!input)
        return 0;
    const auto expected = fuzzecho::expectedOf<Expected>(*input, 0x0100007F); // 127.0.0.1
    const uint8_t mode = input->mode;
    Outcome outcome;
    switch (mode % 3) {
    case 0:
        outcome = ParseRawPacket(input->received, expected);
        break;
    case 1:
        outcome = ParsePingDatagram(input->received, expected.destination, expected);
        break;
    default:
        // Mode 0x32 is 50, remainder 2, so it passes 3 and 2 here.
        outcome = ParseQueuedError(mode >> 4, mode & 0x0F, 0x0200007F, expected.destination, input->received,
                                   expected);
        break;
    }
    fuzzecho::check(outcome, *input);
    return 0;
}
