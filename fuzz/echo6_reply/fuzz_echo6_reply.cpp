// An ICMPv6 echo outcome for every input that echo_input.h describes.
#include "echo_input.h"
#include "network/icmp6packet.h"

using namespace platform::icmp6;

// Feeds the received bytes of one decoded input to one of three ICMPv6 reply parsers, picked by
// the mode byte modulo 3, and has the outcome checked against what was sent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto input = fuzzecho::decode(data, size);
    if (!input)
        return 0;
    const auto expected = fuzzecho::expectedOf<Expected>(*input, in6addr_loopback);
    in6_addr router{};
    router.s6_addr[15] = 9;
    const uint8_t mode = input->mode;
    Outcome outcome;
    switch (mode % 3) {
    case 0:
        // The top mode bit picks the source: 0x81 is 129, divisible by 3, and passes the router.
        outcome = ParseRawMessage(input->received, (mode & 0x80) ? router : in6addr_loopback, expected);
        break;
    case 1:
        outcome = ParsePingDatagram(input->received, in6addr_loopback, expected);
        break;
    default:
        outcome = ParseQueuedError(mode >> 5, mode & 0x07, router, in6addr_loopback, input->received, expected);
        break;
    }
    fuzzecho::check(outcome, *input);
    return 0;
}
