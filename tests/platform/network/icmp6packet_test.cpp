/*
 * Checks the ICMPv6 packet code on hand-built bytes, without a socket. Requests come from
 * BuildEchoRequest, and the helpers turn them into replies, quoted packets and errors, which then
 * go through the parser for raw sockets, the one for ping sockets and the one for queued errors.
 * The common rule is that a message counts only if identifier, sequence, data and the peer or
 * target all match kExpected; anything else is NotOurs.
 */
#include "echo_bytes.h"
#include "network/icmp6packet.h"
#include "network/icmpapi.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/icmp6.h>
#include <netinet/ip6.h>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::icmp6;

namespace {

using echobytes::Bytes;
using echobytes::icmpError;
using echobytes::kPayload;

// A mistyped literal is reported with its text instead of passing silently as the all-zero
// address.
in6_addr address(const char *text)
{
    in6_addr out{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &out), 1) << text;
    return out;
}

const in6_addr kUs = address("2001:db8:1::2");
const in6_addr kTarget = address("2001:db8:2::2");
const in6_addr kRouter = address("2001:db8:1::1");
// The one request that is waiting for an answer: identifier 0x4242, sequence 7, to kTarget, with
// kPayload as data. The mismatch rows below depart from it.
const Expected kExpected{0x4242, 7, kTarget, kPayload};

Bytes echo(uint8_t type, uint16_t id, uint16_t sequence, const Bytes &payload)
{
    return echobytes::echo(BuildEchoRequest, type, id, sequence, payload);
}

// An IPv6 header in front of body; extension headers go between them.
Bytes ip6(const in6_addr &from, const in6_addr &to, const Bytes &body, uint8_t next = 58, const Bytes &extensions = {})
{
    Bytes out(sizeof(ip6_hdr));
    out[0] = 0x60;
    const size_t payload = extensions.size() + body.size();
    // The length field is big-endian and counts the extension headers too: an 8-byte extension and
    // a 13-byte request give 0, 21.
    out[4] = uint8_t(payload >> 8);
    out[5] = uint8_t(payload);
    // This names whatever follows directly. With extensions the caller passes the type of the
    // first one, and the last extension's first byte must name the ICMPv6 message.
    out[6] = next;
    out[7] = 1;
    std::memcpy(&out[8], &from, 16);
    std::memcpy(&out[24], &to, 16);
    out.insert(out.end(), extensions.begin(), extensions.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// What a router quotes: as much of our request as fits, here all of it.
Bytes quotedRequest(uint16_t id = 0x4242, uint16_t sequence = 7, const in6_addr &to = kTarget)
{
    return ip6(kUs, to, echo(ICMP6_ECHO_REQUEST, id, sequence, kPayload));
}

TEST(Icmp6Packet, RequestCarriesIdSequenceAndData)
{
    // The 0xEE fill shows that the builder writes all the bytes, the zero ones included. The
    // checksum stays 0 because the kernel fills it in for ICMPv6 sockets.
    Bytes out(kHeaderSize + kPayload.size(), 0xEE);
    BuildEchoRequest(0xABCD, 0x0102, kPayload, out);
    EXPECT_EQ(out, (Bytes{128, 0, 0, 0, 0xAB, 0xCD, 0x01, 0x02, 'a', 'b', 'c', 'd', 'e'}));
    Bytes empty(kHeaderSize, 0xEE);
    BuildEchoRequest(1, 2, {}, empty);
    EXPECT_EQ(empty, (Bytes{128, 0, 0, 0, 0, 1, 0, 2}));
}

TEST(Icmp6Packet, ReplyIsOursOnlyWhenEverythingMatches)
{
    // Both parsers must apply the same rules to replies, so the same rows go through each.
    for (bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw socket" : "ping socket");
        auto parse = [raw](const Bytes &message, const in6_addr &from) {
            return raw ? ParseRawMessage(message, from, kExpected) : ParsePingDatagram(message, from, kExpected);
        };
        const Outcome good = parse(echo(ICMP6_ECHO_REPLY, 0x4242, 7, kPayload), kTarget);
        ASSERT_EQ(good.verdict, Verdict::Reply);
        EXPECT_EQ(good.status, IP_SUCCESS);
        EXPECT_EQ(std::memcmp(&good.from, &kTarget, 16), 0);
        EXPECT_EQ(good.dataOffset, kHeaderSize);
        EXPECT_EQ(good.dataSize, kPayload.size());

        Bytes otherCode = echo(ICMP6_ECHO_REPLY, 0x4242, 7, kPayload);
        otherCode[1] = 1;
        const std::pair<const char *, Bytes> rows[] = {
            {"foreign id", echo(ICMP6_ECHO_REPLY, 0x4243, 7, kPayload)},
            {"earlier sequence", echo(ICMP6_ECHO_REPLY, 0x4242, 6, kPayload)},
            {"other data", echo(ICMP6_ECHO_REPLY, 0x4242, 7, {'a', 'b', 'c', 'd', 'x'})},
            {"short data", echo(ICMP6_ECHO_REPLY, 0x4242, 7, {'a', 'b', 'c', 'd'})},
            {"longer data", echo(ICMP6_ECHO_REPLY, 0x4242, 7, {'a', 'b', 'c', 'd', 'e', 'f'})},
            {"our own request", echo(ICMP6_ECHO_REQUEST, 0x4242, 7, kPayload)},
            {"code not 0", otherCode},
            {"header cut", Bytes{129, 0, 0, 0, 0x42, 0x42, 0}},
            {"empty", {}},
        };
        for (const auto &[name, message] : rows) {
            SCOPED_TRACE(name);
            EXPECT_EQ(parse(message, kTarget).verdict, Verdict::NotOurs);
        }
        // The message is correct here; the sender is passed in beside the bytes and has to be
        // compared separately.
        EXPECT_EQ(parse(echo(ICMP6_ECHO_REPLY, 0x4242, 7, kPayload), kRouter).verdict, Verdict::NotOurs) << "other sender";
    }
}

TEST(Icmp6Packet, ErrorsMapAsTheirIpv4Counterparts)
{
    struct Row {
        uint8_t type, code;
        uint32_t status;
    };
    // A code unknown for type 1, such as 200, falls back to host unreachable. Status 0 marks types
    // that are no error for an echo, such as echo messages themselves and the redirect, 137.
    const Row rows[] = {
        {1, 0, IP_DEST_NET_UNREACHABLE},   {1, 1, IP_DEST_HOST_UNREACHABLE}, {1, 2, IP_DEST_HOST_UNREACHABLE},
        {1, 3, IP_DEST_HOST_UNREACHABLE},  {1, 4, IP_DEST_PORT_UNREACHABLE}, {1, 5, IP_DEST_HOST_UNREACHABLE},
        {1, 6, IP_DEST_NET_UNREACHABLE},   {1, 7, IP_BAD_ROUTE},             {1, 200, IP_DEST_HOST_UNREACHABLE},
        {2, 0, IP_PACKET_TOO_BIG},         {3, 0, IP_TTL_EXPIRED_TRANSIT},   {3, 1, IP_TTL_EXPIRED_REASSEM},
        {4, 0, IP_PARAM_PROBLEM},          {4, 1, IP_PARAM_PROBLEM},         {128, 0, 0},
        {129, 0, 0},                       {133, 0, 0},                      {137, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.code));
        EXPECT_EQ(StatusFromIcmp6Error(row.type, row.code), row.status);
    }
}

TEST(Icmp6Packet, RawErrorIsOursOnlyWhenItQuotesOurRequestToOurTarget)
{
    // An error comes from a router, not from the target, so the sender is reported in from but
    // takes no part in the match.
    const Outcome expired = ParseRawMessage(icmpError(3, 0, quotedRequest()), kRouter, kExpected);
    ASSERT_EQ(expired.verdict, Verdict::Error);
    EXPECT_EQ(expired.status, IP_TTL_EXPIRED_TRANSIT);
    EXPECT_EQ(std::memcmp(&expired.from, &kRouter, 16), 0);

    // A request the source fragmented: the router quotes the first fragment.
    const Bytes request = echo(ICMP6_ECHO_REQUEST, 0x4242, 7, kPayload);
    // Bytes 2 and 3 hold the fragment offset with the "more fragments" flag in the lowest bit:
    // 0x0001 is offset 0 with more to come, so the ICMPv6 header follows.
    const Bytes firstFragment{58, 0, 0x00, 0x01, 0, 0, 0, 9};
    // 0x0501 without the flag bit is 0x0500, byte offset 1280. What follows such a header is data
    // from the middle of a packet, even if it looks like our request.
    const Bytes laterFragment{58, 0, 0x05, 0x01, 0, 0, 0, 9};
    // Next header 44 announces a fragment header, and length 0 means 8 bytes in all. The parser
    // has to walk the chain 0, 44, 58 to reach the request.
    const Bytes hopByHop{44, 0, 1, 4, 0, 0, 0, 0};
    EXPECT_EQ(ParseRawMessage(icmpError(2, 0, ip6(kUs, kTarget, request, 44, firstFragment)), kRouter, kExpected).status,
              IP_PACKET_TOO_BIG);
    Bytes twoHeaders = hopByHop;
    twoHeaders.insert(twoHeaders.end(), firstFragment.begin(), firstFragment.end());
    EXPECT_EQ(ParseRawMessage(icmpError(3, 0, ip6(kUs, kTarget, request, 0, twoHeaders)), kRouter, kExpected).verdict,
              Verdict::Error);

    Bytes notIpv6 = quotedRequest();
    notIpv6[0] = 0x40;
    Bytes cut = quotedRequest();
    // One byte short of the 8-byte ICMPv6 header, so the sequence number is incomplete.
    cut.resize(sizeof(ip6_hdr) + 7);
    // Among the extension rows, a length byte of 200 claims (200 + 1) * 8 = 1608 bytes, far past
    // the quote; the walk must stop there instead of reading on.
    const std::pair<const char *, Bytes> rows[] = {
        {"an earlier request", icmpError(3, 0, quotedRequest(0x4242, 6))},
        {"another identifier", icmpError(3, 0, quotedRequest(0x1111, 7))},
        {"another target", icmpError(3, 0, quotedRequest(0x4242, 7, kRouter))},
        {"a reply quoted", icmpError(3, 0, ip6(kUs, kTarget, echo(ICMP6_ECHO_REPLY, 0x4242, 7, kPayload)))},
        {"other data quoted", icmpError(3, 0, ip6(kUs, kTarget, echo(ICMP6_ECHO_REQUEST, 0x4242, 7, {'a', 'b', 'X'})))},
        {"not IPv6", icmpError(1, 3, notIpv6)},
        {"not ICMPv6", icmpError(1, 3, ip6(kUs, kTarget, request, 17))},
        {"a later fragment", icmpError(2, 0, ip6(kUs, kTarget, request, 44, laterFragment))},
        {"extension header cut", icmpError(1, 3, ip6(kUs, kTarget, {}, 60, Bytes{58, 0, 0}))},
        {"extension header longer than the quote", icmpError(1, 3, ip6(kUs, kTarget, request, 60, Bytes{58, 200, 0, 0, 0, 0, 0, 0}))},
        {"quote cut inside the request", icmpError(1, 3, cut)},
        {"quote cut inside the IPv6 header", icmpError(1, 3, Bytes(cut.begin(), cut.begin() + 30))},
        {"no quote", icmpError(3, 0, {})},
        {"redirect", icmpError(137, 0, quotedRequest())},
    };
    for (const auto &[name, message] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ParseRawMessage(message, kRouter, kExpected).verdict, Verdict::NotOurs);
    }
    EXPECT_EQ(ParsePingDatagram(icmpError(3, 0, quotedRequest()), kRouter, kExpected).verdict, Verdict::NotOurs)
        << "a ping socket never delivers errors in line";
}

TEST(Icmp6Packet, QueuedErrorIsOursOnlyForOurRequestToOurTarget)
{
    const Bytes request = echo(ICMP6_ECHO_REQUEST, 0x4242, 7, kPayload);
    // Type, code, reporting router and original destination arrive as separate arguments here, so
    // the bytes start at the ICMPv6 header with no IPv6 header before them.
    const Outcome error = ParseQueuedError(3, 0, kRouter, kTarget, request, kExpected);
    EXPECT_EQ(error.verdict, Verdict::Error);
    EXPECT_EQ(error.status, IP_TTL_EXPIRED_TRANSIT);
    EXPECT_EQ(std::memcmp(&error.from, &kRouter, 16), 0);
    // The 8 header bytes alone are enough to recognise the request, since data is compared only as
    // far as it is quoted. With 7 bytes, below, it is refused.
    EXPECT_EQ(ParseQueuedError(1, 0, kRouter, kTarget, Bytes(request.begin(), request.begin() + 8), kExpected).status,
              IP_DEST_NET_UNREACHABLE);
    EXPECT_EQ(ParseQueuedError(3, 0, kRouter, kRouter, request, kExpected).verdict, Verdict::NotOurs)
        << "sent elsewhere";
    EXPECT_EQ(ParseQueuedError(3, 0, kRouter, kTarget, echo(ICMP6_ECHO_REQUEST, 0x4242, 6, kPayload), kExpected).verdict,
              Verdict::NotOurs);
    EXPECT_EQ(ParseQueuedError(3, 0, kRouter, kTarget, Bytes(request.begin(), request.begin() + 7), kExpected).verdict,
              Verdict::NotOurs);
    EXPECT_EQ(ParseQueuedError(137, 0, kRouter, kTarget, request, kExpected).verdict, Verdict::NotOurs);
    EXPECT_EQ(ParseQueuedError(3, 0, kRouter, kTarget, echo(ICMP6_ECHO_REQUEST, 0x4242, 7, {'a', 'X'}), kExpected).verdict,
              Verdict::NotOurs)
        << "another program's request with our identifier and sequence";
    Bytes padded = request;
    padded.insert(padded.end(), 4, 0);
    EXPECT_EQ(ParseQueuedError(3, 0, kRouter, kTarget, padded, kExpected).verdict, Verdict::Error)
        << "bytes past our data are padding";
}

} // namespace
