/*
 * Checks the ICMP parsers against packets built by hand, so no socket is opened. The small
 * builders nest: an echo message gets its checksum, an IP header goes around it, and for an error
 * that whole packet, cut like a router's quote, becomes the body of another ICMP message. The
 * parsers then compare the bytes with one fixed expectation of identifier, sequence, destination
 * and data, and answer Reply, Error or NotOurs. The rejection tables mostly start from something
 * that would be accepted and spoil one property, so that a row points at one check. The last test
 * covers the mapping from send errors to statuses.
 */
#include "echo_bytes.h"
#include "network/icmpapi.h"
#include "network/icmppacket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/ip_icmp.h>
#include <gtest/gtest.h>

using namespace platform;
using namespace platform::icmp;

namespace {

using echobytes::Bytes;
using echobytes::kPayload;

// inet_addr gives network byte order, so these values can be copied into a header, or compared
// with one, without swapping.
const uint32_t kUs = inet_addr("127.0.0.2");
const uint32_t kTarget = inet_addr("127.0.0.1");
const uint32_t kRouter = inet_addr("127.0.0.9");
// In order: identifier, sequence, destination and data. anySender is left at its default here, and
// the rows with another sender rely on that default being strict.
const Expected kExpected{0x4242, 7, kTarget, kPayload};

// An ICMPv4 message carries its checksum.
Bytes checksummed(Bytes message)
{
    // The sum covers its own field, so the field must be zero first; a stale value would be added
    // in. The message must have at least 4 bytes. The result is stored high byte first.
    message[2] = message[3] = 0;
    const uint16_t sum = Checksum(message);
    message[2] = uint8_t(sum >> 8);
    message[3] = uint8_t(sum);
    return message;
}

Bytes echo(uint8_t type, uint16_t id, uint16_t sequence, const Bytes &payload)
{
    // The checksum comes last, once the type is in place, because the type byte is part of the
    // sum.
    return checksummed(echobytes::echo(BuildEchoRequest, type, id, sequence, payload));
}

// Bytes 10 and 11, the IP header checksum, stay zero, so packets from here are accepted by a
// parser that does not verify that field. Option words are zero too and merely lengthen the
// header.
Bytes ip(uint32_t from, uint32_t to, const Bytes &body, uint8_t ttl = 61, size_t optionWords = 0)
{
    const size_t header = 20 + 4 * optionWords;
    Bytes out(header + body.size());
    // The low nibble counts 32-bit words: 20 bytes give 0x45, and two option words make 28 bytes
    // and 0x47.
    out[0] = uint8_t(0x40 | header / 4);
    out[1] = 0;
    out[2] = uint8_t(out.size() >> 8);
    out[3] = uint8_t(out.size());
    out[6] = 0x40; // DF
    out[8] = ttl;
    out[9] = 1;
    std::memcpy(&out[12], &from, 4);
    std::memcpy(&out[16], &to, 4);
    std::copy(body.begin(), body.end(), out.begin() + long(header));
    return out;
}

Bytes icmpError(uint8_t type, uint8_t code, const Bytes &quoted)
{
    return checksummed(echobytes::icmpError(type, code, quoted));
}

// What a router quotes: our request's IP header and the first 8 bytes of its ICMP.
Bytes quotedRequest(uint16_t id = 0x4242, uint16_t sequence = 7, uint32_t to = kTarget, size_t optionWords = 0)
{
    Bytes request = ip(kUs, to, echo(ICMP_ECHO, id, sequence, kPayload), 1, optionWords);
    // The cut leaves the total length field as it was, so the quoted header still states the size
    // of the whole request. A parser must not demand that a quote be as long as its header says.
    request.resize(20 + 4 * optionWords + 8);
    return request;
}

TEST(IcmpPacket, ChecksumOfAPacketWithItsChecksumIsZero)
{
    // Size 0 is a bare header, and the odd sizes leave a last byte without a partner in the 16-bit
    // sum.
    for (size_t size : {0, 1, 7, 56, 1001}) {
        SCOPED_TRACE(size);
        Bytes payload(size);
        for (size_t i = 0; i < size; ++i)
            payload[i] = uint8_t(i * 37 + 11);
        Bytes request(kHeaderSize + size);
        // Identifier and sequence at their maximum force carries that have to be folded back into
        // the sum.
        BuildEchoRequest(0xFFFF, 0xFFFF, payload, request);
        EXPECT_EQ(Checksum(request), 0);
        EXPECT_EQ(request[0], ICMP_ECHO);
    }
}

TEST(IcmpPacket, RawReplyIsOursOnlyWhenEverythingMatches)
{
    const Bytes good = ip(kTarget, kUs, echo(ICMP_ECHOREPLY, 0x4242, 7, kPayload));
    const Outcome outcome = ParseRawPacket(good, kExpected);
    // Stops the test on failure, since the fields below mean nothing without a reply.
    ASSERT_EQ(outcome.verdict, Verdict::Reply);
    EXPECT_EQ(outcome.from, kTarget);
    // 20 bytes of IP header plus 8 of ICMP header.
    EXPECT_EQ(outcome.dataOffset, 28u);
    EXPECT_EQ(outcome.dataSize, kPayload.size());
    EXPECT_EQ(outcome.ttl, 61);
    // The flags are the top three bits of byte 6: 0x40 >> 5 is 2, don't fragment.
    EXPECT_EQ(outcome.flags, 0x02);
    EXPECT_TRUE(outcome.hasIpHeader);

    Bytes badChecksum = good; // our data, so only the checksum can reject it
    badChecksum[20 + 2] ^= 1;
    Bytes badTotalLength = good;
    // The header now claims one byte more than the packet holds.
    badTotalLength[3] += 1;
    Bytes headerTooLong = good;
    // 15 words claim a 60-byte header.
    headerTooLong[0] = 0x4F;
    Bytes headerTooShort = good;
    // 4 words make 16 bytes, below the IPv4 minimum of 20.
    headerTooShort[0] = 0x44;
    Bytes notIcmp = good;
    // Protocol 17 is UDP.
    notIcmp[9] = 17;
    Bytes fragment = good;
    fragment[6] = 0x20; // more fragments
    Bytes trailing = good;
    trailing.push_back(0); // bytes past the IP total length are not part of it
    const std::pair<const char *, Bytes> rows[] = {
        {"foreign id", ip(kTarget, kUs, echo(ICMP_ECHOREPLY, 0x4243, 7, kPayload))},
        {"earlier sequence", ip(kTarget, kUs, echo(ICMP_ECHOREPLY, 0x4242, 6, kPayload))},
        {"other data", ip(kTarget, kUs, echo(ICMP_ECHOREPLY, 0x4242, 7, {'a', 'b', 'c', 'd', 'x'}))},
        {"short data", ip(kTarget, kUs, echo(ICMP_ECHOREPLY, 0x4242, 7, {'a', 'b', 'c', 'd'}))},
        {"other sender", ip(kRouter, kUs, echo(ICMP_ECHOREPLY, 0x4242, 7, kPayload))},
        {"our own request", ip(kUs, kTarget, echo(ICMP_ECHO, 0x4242, 7, kPayload))},
        {"bad checksum", badChecksum},
        {"total length past the end", badTotalLength},
        {"header longer than the packet", headerTooLong},
        {"header shorter than 20", headerTooShort},
        {"not ICMP", notIcmp},
        {"a fragment", fragment},
        {"truncated", Bytes(good.begin(), good.end() - 3)},
        {"only an IP header", Bytes(good.begin(), good.begin() + 20)},
        {"empty", {}},
    };
    for (const auto &[name, packet] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ParseRawPacket(packet, kExpected).verdict, Verdict::NotOurs);
    }
    EXPECT_EQ(ParseRawPacket(trailing, kExpected).verdict, Verdict::Reply);
}

TEST(IcmpPacket, RawErrorIsOursOnlyWhenItQuotesOurRequest)
{
    struct Row {
        uint8_t type, code;
        uint32_t status;
    };
    // Code 13 has no status of its own and is reported as an unreachable host.
    const Row statuses[] = {
        {3, 0, IP_DEST_NET_UNREACHABLE},  {3, 1, IP_DEST_HOST_UNREACHABLE}, {3, 2, IP_DEST_PROT_UNREACHABLE},
        {3, 3, IP_DEST_PORT_UNREACHABLE}, {3, 4, IP_PACKET_TOO_BIG},        {3, 13, IP_DEST_HOST_UNREACHABLE},
        {11, 0, IP_TTL_EXPIRED_TRANSIT},  {11, 1, IP_TTL_EXPIRED_REASSEM},  {12, 0, IP_PARAM_PROBLEM},
        {4, 0, IP_SOURCE_QUENCH},
    };
    for (const Row &row : statuses) {
        SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.code));
        const Outcome outcome = ParseRawPacket(ip(kRouter, kUs, icmpError(row.type, row.code, quotedRequest())), kExpected);
        EXPECT_EQ(outcome.verdict, Verdict::Error);
        EXPECT_EQ(outcome.status, row.status);
        // The sender of an error is the router that reported it, not the target that was pinged.
        EXPECT_EQ(outcome.from, kRouter);
    }
    // Two option words move the quoted ICMP header from offset 20 to 28, so it is found only by
    // reading the quoted length nibble.
    EXPECT_EQ(ParseRawPacket(ip(kRouter, kUs, icmpError(11, 0, quotedRequest(0x4242, 7, kTarget, 2))), kExpected).verdict,
              Verdict::Error)
        << "a quoted header with options";
    EXPECT_EQ(ParseRawPacket(ip(kRouter, kUs, icmpError(3, 1, ip(kUs, kTarget, echo(ICMP_ECHO, 0x4242, 7, kPayload), 1))),
                             kExpected).verdict,
              Verdict::Error)
        << "a quote of the whole request";

    Bytes quotedLengthLies = quotedRequest();
    quotedLengthLies[0] = 0x4F; // claims 60 bytes, 28 are there
    Bytes quotedTooShort = quotedRequest();
    // 3 words make 12 bytes, too short for an IPv4 header.
    quotedTooShort[0] = 0x43;
    Bytes quotedNotIcmp = quotedRequest();
    quotedNotIcmp[9] = 6;
    Bytes quotedCut = quotedRequest();
    // 27 bytes remain, which leaves 7 of the 8 bytes of the quoted ICMP header.
    quotedCut.resize(quotedCut.size() - 1);
    // Identifier, sequence and destination all match, so the longer quote has to be told apart by
    // what follows them.
    Bytes otherData = ip(kUs, kTarget, echo(ICMP_ECHO, 0x4242, 7, {'a', 'b', 'c', 'X'}), 1);
    Bytes badChecksum = ip(kRouter, kUs, icmpError(11, 0, quotedRequest())); // quotes ours
    badChecksum[20 + 2] ^= 0x10;
    // The redirect quotes our request faithfully and is turned down for its type alone.
    const std::pair<const char *, Bytes> rows[] = {
        {"an earlier request", ip(kRouter, kUs, icmpError(11, 0, quotedRequest(0x4242, 6)))},
        {"another identifier", ip(kRouter, kUs, icmpError(11, 0, quotedRequest(0x1111, 7)))},
        {"another target", ip(kRouter, kUs, icmpError(11, 0, quotedRequest(0x4242, 7, kRouter)))},
        {"quoted header longer than the quote", ip(kRouter, kUs, icmpError(3, 1, quotedLengthLies))},
        {"quoted header shorter than 20", ip(kRouter, kUs, icmpError(3, 1, quotedTooShort))},
        {"quoted packet not ICMP", ip(kRouter, kUs, icmpError(3, 1, quotedNotIcmp))},
        {"quote cut short", ip(kRouter, kUs, icmpError(3, 1, quotedCut))},
        {"our id and sequence, other data", ip(kRouter, kUs, icmpError(11, 0, otherData))},
        {"bad checksum", badChecksum},
        {"redirect", ip(kRouter, kUs, icmpError(5, 1, quotedRequest()))},
        {"no quote", ip(kRouter, kUs, icmpError(11, 0, {}))},
    };
    for (const auto &[name, packet] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ParseRawPacket(packet, kExpected).verdict, Verdict::NotOurs);
    }
}

TEST(IcmpPacket, PingDatagramsAndQueuedErrors)
{
    // A ping socket delivers the ICMP message without its IP header, so the sender is passed
    // separately and the data starts at offset 8.
    const Outcome reply = ParsePingDatagram(echo(ICMP_ECHOREPLY, 0x4242, 7, kPayload), kTarget, kExpected);
    EXPECT_EQ(reply.verdict, Verdict::Reply);
    EXPECT_EQ(reply.dataOffset, 8u);
    EXPECT_FALSE(reply.hasIpHeader);
    EXPECT_EQ(ParsePingDatagram(echo(ICMP_ECHOREPLY, 0x4242, 8, kPayload), kTarget, kExpected).verdict, Verdict::NotOurs);
    EXPECT_EQ(ParsePingDatagram(echo(ICMP_ECHOREPLY, 0x4242, 7, kPayload), kRouter, kExpected).verdict, Verdict::NotOurs);
    EXPECT_EQ(ParsePingDatagram(Bytes{0, 0, 0}, kTarget, kExpected).verdict, Verdict::NotOurs);

    const Bytes request = echo(ICMP_ECHO, 0x4242, 7, kPayload);
    // The quote starts at the ICMP header here, so the original destination arrives as its own
    // argument, after the address that reported the error.
    const Outcome error = ParseQueuedError(11, 0, kRouter, kTarget, request, kExpected);
    EXPECT_EQ(error.verdict, Verdict::Error);
    EXPECT_EQ(error.status, IP_TTL_EXPIRED_TRANSIT);
    EXPECT_EQ(error.from, kRouter);
    // With 8 bytes there is no data to compare, and the header fields and destination are enough
    // for a match.
    EXPECT_EQ(ParseQueuedError(3, 1, kRouter, kTarget, Bytes(request.begin(), request.begin() + 8), kExpected).status,
              IP_DEST_HOST_UNREACHABLE)
        << "a quote of the header alone";
    Bytes padded = request; // RFC 4884 pads the quote and appends extensions
    // The zeros after our data must not count as a difference in the data.
    padded.resize(128 + 8, 0);
    EXPECT_EQ(ParseQueuedError(11, 0, kRouter, kTarget, padded, kExpected).verdict, Verdict::Error);

    // The kernel finds a ping socket by identifier alone: another process's request
    // with our identifier and sequence, to elsewhere or with other data, is not ours.
    const std::pair<const char *, Outcome> rows[] = {
        {"an earlier request", ParseQueuedError(11, 0, kRouter, kTarget, echo(ICMP_ECHO, 0x4242, 6, kPayload), kExpected)},
        {"to another destination", ParseQueuedError(3, 1, kRouter, kRouter, request, kExpected)},
        {"other data", ParseQueuedError(11, 0, kRouter, kTarget, echo(ICMP_ECHO, 0x4242, 7, {'a', 'b', 'X'}), kExpected)},
        {"cut inside the header", ParseQueuedError(11, 0, kRouter, kTarget, Bytes(request.begin(), request.begin() + 7), kExpected)},
        {"no error type", ParseQueuedError(5, 0, kRouter, kTarget, request, kExpected)},
        {"an echo reply quoted", ParseQueuedError(3, 1, kRouter, kTarget, echo(ICMP_ECHOREPLY, 0x4242, 7, kPayload), kExpected)},
    };
    for (const auto &[name, outcome] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome.verdict, Verdict::NotOurs);
    }
}

TEST(IcmpPacket, ForAGroupAReplyCountsFromAnyMemberButOnlyOurs)
{
    const uint32_t group = inet_addr("224.0.0.1");
    Expected toGroup = kExpected;
    toGroup.destination = group;
    // Lifts the check on who answers; identifier, sequence and data must still match, and a quoted
    // request must still have gone to the group.
    toGroup.anySender = true;
    const Outcome raw = ParseRawPacket(ip(kRouter, kUs, echo(ICMP_ECHOREPLY, 0x4242, 7, kPayload)), toGroup);
    EXPECT_EQ(raw.verdict, Verdict::Reply);
    EXPECT_EQ(raw.from, kRouter) << "the record names the member that answered";
    const Outcome ping = ParsePingDatagram(echo(ICMP_ECHOREPLY, 0x4242, 7, kPayload), kTarget, toGroup);
    EXPECT_EQ(ping.verdict, Verdict::Reply);
    EXPECT_EQ(ping.from, kTarget);

    // These replies come from a sender that was accepted above, so the sequence or the data is
    // what rejects them. The error quotes a request to a single host instead of the group.
    const std::pair<const char *, Outcome> rows[] = {
        {"an earlier sequence", ParsePingDatagram(echo(ICMP_ECHOREPLY, 0x4242, 6, kPayload), kRouter, toGroup)},
        {"other data", ParsePingDatagram(echo(ICMP_ECHOREPLY, 0x4242, 7, {'a', 'b', 'X'}), kRouter, toGroup)},
        {"an error about a request elsewhere",
         ParseQueuedError(11, 0, kRouter, kTarget, echo(ICMP_ECHO, 0x4242, 7, kPayload), toGroup)},
    };
    for (const auto &[name, outcome] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome.verdict, Verdict::NotOurs);
    }
    EXPECT_EQ(ParseQueuedError(11, 0, kRouter, group, echo(ICMP_ECHO, 0x4242, 7, kPayload), toGroup).verdict,
              Verdict::Error);
}

TEST(IcmpPacket, EveryRefusedSendIsAFailureThatSaysSo)
{
    // Whatever the kernel refuses a send with, the echo fails at once: never success,
    // never a wait that timed out, never still pending. The socket tests pin the
    // statuses the user meets (too big, unreachable) end to end.
    for (int error = 1; error < 134; ++error) {
        SCOPED_TRACE(std::strerror(error));
        const uint32_t status = StatusFromSendErrno(error);
        // Success lies below this bound. A timeout lies between the two bounds, which is why it
        // needs a check of its own.
        EXPECT_GE(status, uint32_t(IP_BUF_TOO_SMALL));
        EXPECT_NE(status, uint32_t(IP_REQ_TIMED_OUT));
        EXPECT_NE(status, uint32_t(IP_PENDING));
        EXPECT_LE(status, uint32_t(IP_GENERAL_FAILURE));
    }
}

} // namespace
