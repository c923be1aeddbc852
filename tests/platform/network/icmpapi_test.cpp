// The echo service and TICMP against real sockets, inside a namespace lab of their own.
#include "icmp.h"
#include "echo_lab.h"
#include "network/address.h"
#include "network/icmppacket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using namespace platform;

namespace {

// Shared by all lab tests. When it stays null, labMissing holds the reason that SetUp prints.
std::unique_ptr<echolab::Lab> lab;
std::string labMissing;

// GoogleTest runs this once around the whole program, so the namespaces are built a single time
// and removed after the last test.
class LabEnvironment : public ::testing::Environment {
public:
    void SetUp() override { lab = echolab::Lab::create(ECHO_LAB_SCRIPT, labMissing); }
    void TearDown() override { lab.reset(); }
};
// The variable exists to make the call happen during static initialisation, before the tests run.
// GoogleTest owns the environment and deletes it.
const auto *const environment = ::testing::AddGlobalTestEnvironment(new LabEnvironment);

const char *kindName(EchoSocketKind kind)
{
    return kind == EchoSocketKind::Ping ? "PingSocket" : "RawSocket";
}

// Each case runs in the lab's client namespace with one socket kind forced.
class EchoLabTest : public ::testing::TestWithParam<EchoSocketKind> {
protected:
    // The order matters: a socket belongs to the namespace in which it is opened, and TICMP opens
    // its handle in its constructor. So the thread enters the client namespace first, the kind is
    // forced next, and TICMP comes last.
    void SetUp() override
    {
        // Where the lab is required, a missing one is a failure, so that a run cannot pass by
        // skipping everything.
        if (!lab && echolab::labRequired())
            FAIL() << labMissing;
        if (!lab)
            GTEST_SKIP() << labMissing;
        inClient_ = std::make_unique<echolab::Lab::InClient>(*lab);
        ASSERT_TRUE(inClient_->entered()) << "cannot enter the client namespace";
        // Raw sockets need a privilege that ping sockets do not, so only the raw cases are skipped
        // without it.
        if (GetParam() == EchoSocketKind::Raw && !echolab::canOpenRawSocket()) {
            if (echolab::labRequired())
                FAIL() << "raw ICMP sockets need CAP_NET_RAW, which CI has";
            GTEST_SKIP() << "raw ICMP sockets need CAP_NET_RAW";
        }
        setEchoSocketKind(GetParam());
        icmp_ = std::make_unique<TICMP>();
        icmp_->Timeout = 1000;
    }
    void TearDown() override
    {
        // Undone in reverse, so TICMP goes while the thread is still in the client namespace. This
        // also runs after a skipped or failed SetUp, when both pointers may be empty and reset
        // does nothing.
        icmp_.reset();
        setEchoSocketKind(EchoSocketKind::Automatic);
        inClient_.reset();
    }

    TICMP &icmp() { return *icmp_; }

    // iputils ping in the client namespace on the socket kind under test: it takes a
    // ping socket where the group range allows one, so the range is closed for a raw run.
    static std::string iputils(std::vector<std::string> args)
    {
        // The second "sh" becomes $0 and the range $1; after the shift, $@ holds just the
        // arguments for ping. The range "1 0" has its minimum above its maximum and so admits no
        // group. Ping's status is saved before the range is reopened, otherwise the last echo
        // would replace it.
        std::vector<std::string> command{
            "sh", "-c",
            "echo \"$1\" > /proc/sys/net/ipv4/ping_group_range; shift; ping \"$@\"; status=$?;"
            " echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range; exit $status",
            "sh", GetParam() == EchoSocketKind::Raw ? "1 0" : "0 2147483647"};
        command.insert(command.end(), args.begin(), args.end());
        std::string output;
        (void)lab->runIn('c', command, output);
        return output;
    }

    // Declared before icmp_, so that even without TearDown the TICMP is destroyed first.
    std::unique_ptr<echolab::Lab::InClient> inClient_;
    std::unique_ptr<TICMP> icmp_;
};

TEST_P(EchoLabTest, OpensTheForcedKind)
{
    HANDLE handle = echoService().IcmpCreateFile();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(echoSocketKindOf(handle), GetParam());
    EXPECT_TRUE(echoService().IcmpCloseHandle(handle));
    // The first close must have forgotten the handle: a second one fails with an error instead of
    // closing something else.
    EXPECT_FALSE(echoService().IcmpCloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_P(EchoLabTest, LoopbackRepliesForEverySize)
{
    struct Family {
        const char *host;
        bool ipv6;
        uint32_t address; // what the reply record names as its sender
    };
    const Family families[] = {
        {"127.0.0.1", false, inet_addr("127.0.0.1")},
        {"::1", true, 0}, // the record has no room for an IPv6 sender
    };
    for (const Family &family : families) {
        SCOPED_TRACE(family.host);
        icmp().SetAddress(family.host);
        // No data, the default amount, and a size just under the IPv4 limit of 65535 - 20 - 8 =
        // 65507 bytes.
        for (int32_t size : {0, 56, 65500}) {
            SCOPED_TRACE(size);
            icmp().Size = size;
            ASSERT_EQ(icmp().SendEcho(), 1) << icmp().ErrorText();
            const ICMP_ECHO_REPLY &reply = icmp().LastReply();
            EXPECT_EQ(reply.Status, IP_SUCCESS);
            EXPECT_EQ(reply.Address, family.address);
            EXPECT_EQ(reply.DataSize, size);
            // Data holds an offset, not a pointer: the echoed bytes start right behind the 28-byte
            // record.
            EXPECT_EQ(reply.Data, 28u);
            EXPECT_EQ(reply.Options.Ttl, 64) << "the TTL, or the hop limit that stands for it";
            EXPECT_LT(reply.RoundTripTime, 1000u);
        }
        EXPECT_EQ(icmp().TargetIsIPv6(), family.ipv6);
        EXPECT_EQ(icmp().ResolvedAddress(), family.host);
        // 65535 bytes of data are handed to the system, which cannot fit them and the
        // ICMP header in one datagram or IPv6 payload.
        icmp().Size = 65535;
        EXPECT_EQ(icmp().SendEcho(), 0);
        EXPECT_EQ(icmp().ErrorNumber(), IP_PACKET_TOO_BIG);
        // One more than a 16-bit length can hold. This is refused with an exception, while 65535
        // above still reaches the system and fails with an error number.
        icmp().Size = 65536;
        EXPECT_THROW((void)icmp().SendEcho(), ERangeError);
    }
}

TEST_P(EchoLabTest, FarHostRepliesWithTheTtlLeftAfterTheRouter)
{
    icmp().SetAddress(echolab::kFarHost);
    ASSERT_EQ(icmp().SendEcho(), 1) << icmp().ErrorText();
    EXPECT_EQ(icmp().LastReply().Address, echolab::address(echolab::kFarHost));
    // The far host sends its reply with 64 and the router on the way back takes one off.
    EXPECT_EQ(icmp().LastReply().Options.Ttl, 63);
}

TEST_P(EchoLabTest, TtlOneExpiresAtTheRouter)
{
    // The system's own ping goes first as a witness: if the lab's router did not send this error,
    // the test would fail here and not blame TICMP.
    std::string witness;
    (void)lab->runIn('c', {"ping", "-n", "-c", "1", "-W", "1", "-t", "1", echolab::kFarHost}, witness);
    EXPECT_NE(witness.find(std::string("From ") + echolab::kRouter), std::string::npos) << witness;
    EXPECT_NE(witness.find("Time to live exceeded"), std::string::npos) << witness;

    icmp().SetAddress(echolab::kFarHost);
    ASSERT_EQ(icmp().SendEcho(), 1) << icmp().ErrorText();
    // A good reply is recorded first, so the checks after the failure would notice a LastReply
    // left over from it.
    ASSERT_EQ(icmp().LastReply().Options.Ttl, 63);
    icmp().TTL = 1;
    EXPECT_EQ(icmp().SendEcho(), 0) << "an ICMP error is no reply";
    EXPECT_EQ(icmp().ErrorNumber(), IP_TTL_EXPIRED_TRANSIT);
    // A failed echo still fills the record, with the router as the sender and the error as the
    // status.
    EXPECT_EQ(icmp().LastReply().Status, IP_TTL_EXPIRED_TRANSIT);
    EXPECT_EQ(icmp().LastReply().Address, echolab::address(echolab::kRouter));
    EXPECT_EQ(icmp().LastReply().Options.Ttl, 64) << "the TTL of the error itself, sent one hop away";
    icmp().TTL = 64;
    EXPECT_EQ(icmp().SendEcho(), 1) << "the expired request does not linger";
}

TEST_P(EchoLabTest, ZeroAddressIsAnsweredByLoopback)
{
    std::string witness;
    EXPECT_TRUE(lab->runIn('c', {"ping", "-n", "-c", "1", "-W", "1", "0.0.0.0"}, witness)) << witness;
    EXPECT_NE(witness.find("from 127.0.0.1"), std::string::npos) << witness;
    for (const char *text : {"0.0.0.0", "0"}) {
        SCOPED_TRACE(text);
        icmp().SetAddress(text);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(icmp().SendEcho(), 1) << icmp().ErrorText();
        // Half of the 1000 ms timeout: an answer found only when the wait ran out would not pass.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "not a timeout";
        EXPECT_EQ(icmp().LastReply().Address, inet_addr("127.0.0.1"));
        // The target keeps the address as given, although the reply record names 127.0.0.1.
        EXPECT_EQ(icmp().ResolvedAddress(), "0.0.0.0");
    }
}

// Counts the ICMP errors that reach the client while it exists.
class ErrorWatch {
public:
    ErrorWatch() : fd_(socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP))
    {
        // A set bit in ICMP_FILTER blocks that type, hence the complement: only destination
        // unreachable and time exceeded get through.
        icmp_filter errorsOnly{~((1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED))};
        (void)setsockopt(fd_, SOL_RAW, ICMP_FILTER, &errorsOnly, sizeof errorsOnly);
    }
    ~ErrorWatch() { close(fd_); }
    int count()
    {
        uint8_t buffer[1024];
        // Reads until the queue is empty, so each call adds what came since the last one and
        // returns the total.
        while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
            ++count_;
        return count_;
    }

private:
    int fd_;
    int count_ = 0;
};

TEST_P(EchoLabTest, ALateErrorOfAnEarlierRequestDoesNotFailTheNext)
{
    // The router's "unreachable" comes after the wait has ended, and nobody reads it.
    ErrorWatch errors;
    icmp().SetAddress(echolab::kNobody);
    // Too short for the router to find out that nobody has the address, so the request ends as a
    // timeout with its error still on the way.
    icmp().Timeout = 20;
    EXPECT_EQ(icmp().SendEcho(), 0);
    EXPECT_EQ(icmp().ErrorNumber(), IP_REQ_TIMED_OUT);
    // Waits up to 100 * 20 ms = 2 s for the error to arrive. Sending the next echo earlier would
    // prove nothing.
    for (int i = 0; i < 100 && errors.count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(errors.count(), 0) << "the late error came";
    icmp().SetAddress(echolab::kFarHost);
    icmp().Timeout = 1000;
    // An error left pending on the socket from the earlier request must not be taken for the fate
    // of this one.
    EXPECT_EQ(icmp().SendEcho(), 1) << icmp().ErrorText();
}

TEST_P(EchoLabTest, AnErrorAboutAnotherProgramsRequestIsNotOurs)
{
    // Opened ahead of the mimic, so that the errors it provokes are counted from the first one.
    ErrorWatch errors;
    echolab::Mimic mimic(*lab, echolab::Mimic::Mode::ForeignErrors);
    ASSERT_TRUE(mimic.ready()) << mimic.whyNot();
    icmp().SetAddress(echolab::kSilentHost);
    icmp().Timeout = 500;
    EXPECT_EQ(icmp().SendEcho(), 0);
    // The silent host gives no answer, so a timeout is the true outcome; any other number would
    // come from an error about the mimic's requests.
    EXPECT_EQ(icmp().ErrorNumber(), IP_REQ_TIMED_OUT) << icmp().ErrorText();
    EXPECT_GE(mimic.requestsSeen(), 1u);
    EXPECT_GE(errors.count(), 3) << "the network answered the mimic's requests with errors";
}

TEST_P(EchoLabTest, AFloodCannotStretchTheWait)
{
    echolab::Mimic mimic(*lab, echolab::Mimic::Mode::Flood);
    ASSERT_TRUE(mimic.ready()) << mimic.whyNot();
    icmp().SetAddress(echolab::kSilentHost);
    icmp().Timeout = 100;
    (void)icmp().SendEcho(); // the mimic learns our identifier
    icmp().Timeout = 300;
    // Taken after the first echo, so that only packets sent during the measured wait count.
    const uint64_t before = mimic.packetsSent();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(icmp().SendEcho(), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(icmp().ErrorNumber(), IP_REQ_TIMED_OUT) << icmp().ErrorText();
    EXPECT_GT(mimic.packetsSent() - before, 1000u) << "the flood ran during the wait";
    // The 500 ms on top allow for a busy machine. A wait that began anew with each foreign packet
    // would go far beyond them.
    EXPECT_LT(waited, std::chrono::milliseconds(300 + 500)) << "the wait ends at the timeout, whatever arrives";
}

TEST_P(EchoLabTest, AFullDeviceQueueIsRetriedWithinTheTimeout)
{
    icmp().SetAddress(echolab::kFarHost);
    // With the neighbour resolved, the sends below fail on the queue itself and not on a dropped
    // address query.
    ASSERT_EQ(icmp().SendEcho(), 1) << "the router's link address is known before the queue fills";
    // A queue that holds nothing: every send fails with ENOBUFS, as on a saturated link.
    const std::vector<std::string> fill{"tc", "qdisc", "replace", "dev", "c0", "root", "pfifo", "limit", "0"};
    const std::vector<std::string> drain{"tc", "qdisc", "del", "dev", "c0", "root"};
    std::string output;
    ASSERT_TRUE(lab->runIn('c', fill, output)) << output;
    std::string witness;
    (void)lab->runIn('c', {"ping", "-n", "-c", "1", "-W", "1", echolab::kFarHost}, witness);
    EXPECT_NE(witness.find("No buffer space available"), std::string::npos) << witness;

    // The kernel tells a raw socket without IP_RECVERR nothing of the drop: its request
    // is lost like one on the wire.
    const bool told = GetParam() == EchoSocketKind::Ping;
    // Where the kernel reports the full queue, the send is retried until the timeout and only then
    // ends as IP_NO_RESOURCES; the check for 250 ms catches giving up at the first refusal.
    icmp().Timeout = 300;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(icmp().SendEcho(), 0);
    EXPECT_EQ(icmp().ErrorNumber(), told ? IP_NO_RESOURCES : IP_REQ_TIMED_OUT) << icmp().ErrorText();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250)) << "given up before the timeout";

    icmp().Timeout = 3000;
    // The queue is emptied from a second thread because SendEcho blocks this one. At 200 ms of a
    // 3000 ms timeout there is plenty of time left for a retry.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::string ignored;
        (void)lab->runIn('c', drain, ignored);
    });
    const int32_t replies = icmp().SendEcho();
    // Joined before any check, so the queue is drained and the captured variables are no longer in
    // use when the test ends.
    later.join();
    // A raw socket never learns of the drop and does not send again, so no reply is demanded of
    // it.
    if (told) {
        EXPECT_EQ(replies, 1) << "sent once the queue had room: " << icmp().ErrorText();
    }
}

TEST_P(EchoLabTest, SilentHostTimesOut)
{
    icmp().SetAddress(echolab::kSilentHost);
    icmp().Timeout = 150;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(icmp().SendEcho(), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(icmp().ErrorNumber(), IP_REQ_TIMED_OUT);
    EXPECT_EQ(icmp().ErrorText(), "Request timed out");
    EXPECT_GE(waited, std::chrono::milliseconds(150)) << "the wait must not end early";
    EXPECT_LT(waited, std::chrono::seconds(2)) << "the wait must end";

    // A zero timeout must end as an ordinary timeout, not as an endless wait or an argument error.
    icmp().Timeout = 0;
    EXPECT_EQ(icmp().SendEcho(), 0);
    EXPECT_EQ(icmp().ErrorNumber(), IP_REQ_TIMED_OUT);
}

TEST_P(EchoLabTest, UnreachableRouteIsReportedByTheRouter)
{
    icmp().SetAddress(echolab::kUnreachable);
    EXPECT_EQ(icmp().SendEcho(), 0);
    // Either code is a fair answer for a missing route, so the test accepts both but insists on
    // the router as the sender.
    EXPECT_TRUE(icmp().ErrorNumber() == IP_DEST_NET_UNREACHABLE || icmp().ErrorNumber() == IP_DEST_HOST_UNREACHABLE)
        << icmp().ErrorNumber();
    EXPECT_EQ(icmp().LastReply().Address, echolab::address(echolab::kRouter));
}

TEST_P(EchoLabTest, DontFragmentAboveTheLinkMtu)
{
    icmp().SetAddress(echolab::kFarHost);
    // Too big for the link behind the router but not for the client's own, so it is the router
    // that has to fragment or refuse.
    icmp().Size = echolab::kFarLinkMtu + 100;
    EXPECT_EQ(icmp().SendEcho(), 1) << "without DF the router fragments: " << icmp().ErrorText();
    icmp().Flags = 0x02;
    EXPECT_EQ(icmp().SendEcho(), 0);
    EXPECT_EQ(icmp().ErrorNumber(), IP_PACKET_TOO_BIG);
    // Now the packet does not even fit the first link, and the refusal comes from the client's own
    // system instead of the router; the error number must be the same.
    icmp().Size = 2000; // above the client's own link
    EXPECT_EQ(icmp().SendEcho(), 0);
    EXPECT_EQ(icmp().ErrorNumber(), IP_PACKET_TOO_BIG);
    // 0xFD is all bits except 0x02, so this echo of 2000 bytes is fragmented and answered.
    icmp().Flags = 0xFD; // every bit but DF is ignored
    EXPECT_EQ(icmp().SendEcho(), 1) << icmp().ErrorText();
}

TEST_P(EchoLabTest, ServiceChecksItsArguments)
{
    HANDLE handle = echoService().IcmpCreateFile();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const char data[8] = "abcdefg";
    // The 0xEE bytes serve as a marker behind the part of the buffer that the call may use.
    std::vector<uint8_t> reply(64, 0xEE);
    const IP_OPTION_INFORMATION options{64, 0, 0, 0, 0};
    const uint32_t loopback = inet_addr("127.0.0.1");
    // The record of 28 bytes and 8 bytes of data need 36, so 35 is one short. The successful call
    // below gets exactly 36.
    EXPECT_EQ(echoService().IcmpSendEcho(handle, loopback, data, 8, &options, reply.data(), 35, 100), 0u);
    EXPECT_EQ(GetLastError(), IP_BUF_TOO_SMALL);
    EXPECT_EQ(echoService().IcmpSendEcho(handle + 1000, loopback, data, 8, &options, reply.data(), 64, 100), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    const IP_OPTION_INFORMATION ttlZero{0, 0, 0, 0, 0};
    EXPECT_EQ(echoService().IcmpSendEcho(handle, loopback, data, 8, &ttlZero, reply.data(), 64, 100), 0u);
    EXPECT_EQ(GetLastError(), IP_BAD_OPTION);
    // Options may be left out; the call then works with defaults.
    EXPECT_EQ(echoService().IcmpSendEcho(handle, loopback, data, 8, nullptr, reply.data(), 36, 1000), 1u);
    EXPECT_EQ(std::memcmp(reply.data() + 28, data, 8), 0);
    EXPECT_EQ(reply[36], 0xEE) << "nothing written past the reply";
    EXPECT_TRUE(echoService().IcmpCloseHandle(handle));
}

// Another process floods loopback with replies that are not ours, shaped after
// each request it sees so that they arrive before the real reply of the next one.
class Flooder {
public:
    // The socket is opened before the fork, so the child inherits it and requests sent from now on
    // wait in its queue. If it cannot be opened, pid_ stays -1 and running() is false.
    explicit Flooder(uint32_t requestCount)
    {
        const int sniffer = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (sniffer < 0)
            return;
        // Only echo requests pass, so the child does not react to the replies it sends itself.
        icmp_filter requestsOnly{~(1u << ICMP_ECHO)};
        (void)setsockopt(sniffer, SOL_RAW, ICMP_FILTER, &requestsOnly, sizeof requestsOnly);
        pid_ = fork();
        if (pid_ == 0)
            run(sniffer, requestCount); // never returns
        // Only the parent gets here, as run never returns in the child; the child keeps its own
        // copy of the socket.
        close(sniffer);
    }
    ~Flooder()
    {
        if (pid_ > 0) {
            // Waiting after the signal makes sure that the flood has ended before the next test
            // and that no zombie is left.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    [[nodiscard]] bool running() const { return pid_ > 0; }

private:
    static void sendReply(int fd, const uint8_t *icmp, size_t length, bool breakChecksum)
    {
        uint8_t packet[256];
        // The caller passes at most 200 bytes, which fit the 256 of packet.
        std::memcpy(packet, icmp, length);
        packet[0] = ICMP_ECHOREPLY;
        // The checksum is computed with its own field set to zero. Flipping bits afterwards makes
        // a packet that is wrong in nothing else.
        packet[2] = packet[3] = 0;
        uint16_t sum = icmp::Checksum({packet, length});
        if (breakChecksum)
            sum ^= 0x5555;
        packet[2] = uint8_t(sum >> 8);
        packet[3] = uint8_t(sum);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)sendto(fd, packet, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }

    // Only system calls after fork: the parent has threads.
    [[noreturn]] static void run(int fd, uint32_t requestCount)
    {
        uint8_t buffer[512];
        // Ends the child after 20 s even if the expected number of requests never turns up.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (uint32_t seen = 0; seen < requestCount && std::chrono::steady_clock::now() < end;) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0)
                continue;
            // Answer the newest request only: the flood stays bounded however late we run.
            ssize_t length = -1;
            for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) {
                length = got;
                ++seen;
            }
            // 20 bytes of IP header, 8 of ICMP header and 16 of data are the least the changes
            // below need: they alter one of the first 8 data bytes and cut 3 from the end.
            if (length < 20 + 8 + 16 || buffer[20] != ICMP_ECHO)
                continue;
            uint8_t *request = buffer + 20;
            const size_t icmpLength = std::min<size_t>(size_t(length) - 20, 200);
            const uint16_t sequence = uint16_t(request[6] << 8 | request[7]);
            // The next two sequence numbers come first, so the forgeries are already queued when
            // those requests are sent. After request 5 they carry 6, 7 and 5; the cast to 16 bits
            // lets 65535 continue with 0.
            for (uint16_t next : {uint16_t(sequence + 1), uint16_t(sequence + 2), sequence}) {
                request[6] = uint8_t(next >> 8);
                request[7] = uint8_t(next);
                sendReply(fd, request, icmpLength, false);         // wrong or stale sequence
                sendReply(fd, request, icmpLength, true);          // bad checksum
                sendReply(fd, request, icmpLength - 3, false);     // truncated
                // XOR with the same value a second time restores the byte, so each variant starts
                // from the unchanged request.
                request[4] ^= 0xFF;
                sendReply(fd, request, icmpLength, false);         // foreign identifier
                request[4] ^= 0xFF;
                // Picks one of the first 8 data bytes by sequence number: 10 & 7 = 2 alters data
                // byte 2. Such a reply can be told from the real one only by comparing the data.
                request[8 + (next & 7)] ^= 0x20;
                sendReply(fd, request, icmpLength, false);         // our id and sequence, other data
                request[8 + (next & 7)] ^= 0x20;
            }
        }
        // Leaves without the destructors and exit handlers copied from the parent, which would
        // otherwise run, and report test results, a second time.
        _exit(0);
    }

    pid_t pid_ = -1;
};

TEST_P(EchoLabTest, EveryEchoGetsItsOwnReplyUnderAFlood)
{
    constexpr uint32_t kEchoes = 1000;
    Flooder flooder(kEchoes);
    ASSERT_TRUE(flooder.running()) << "the flooder needs a raw socket";
    HANDLE handle = echoService().IcmpCreateFile();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const uint32_t loopback = inet_addr("127.0.0.1");
    const IP_OPTION_INFORMATION options{64, 0, 0, 0, 0};
    // The reply buffer has exactly the size of the record plus the data, so there is no slack.
    std::vector<uint8_t> data(32), reply(28 + 32);
    uint32_t failures = 0;
    // Each echo carries its own pattern: data[0] is 7 for i = 1 and 14 for i = 2, so a reply to
    // the previous request cannot pass for this one.
    for (uint32_t i = 0; i < kEchoes; ++i) {
        for (size_t b = 0; b < data.size(); ++b)
            data[b] = uint8_t(i * 7 + b);
        // Cleared each time, so that data left from the last reply cannot satisfy the comparison.
        std::fill(reply.begin(), reply.end(), 0);
        const uint32_t count = echoService().IcmpSendEcho(handle, loopback, data.data(), uint16_t(data.size()),
                                                          &options, reply.data(), uint32_t(reply.size()), 1000);
        ICMP_ECHO_REPLY record;
        std::memcpy(&record, reply.data(), sizeof record);
        if (count != 1 || record.Status != IP_SUCCESS || record.DataSize != data.size()
            || std::memcmp(reply.data() + 28, data.data(), data.size()) != 0) {
            ADD_FAILURE() << "echo " << i << ": count " << count << ", status " << record.Status;
            // Stops at the sixth failure; a broken match would otherwise report up to 1000 times.
            if (++failures > 5)
                break;
        }
    }
    EXPECT_TRUE(echoService().IcmpCloseHandle(handle));
}

// Runs each of the tests above twice, once per socket kind, with the kind in the test's name.
INSTANTIATE_TEST_SUITE_P(Kinds, EchoLabTest, ::testing::Values(EchoSocketKind::Ping, EchoSocketKind::Raw),
                         [](const auto &info) { return std::string(kindName(info.param)); });

TEST(EchoService, TicmpFailsWhenNoSocketKindIsAllowed)
{
    // A namespace keeps ping sockets closed ("1 0") unless someone opened them.
    setEchoSocketKind(EchoSocketKind::Ping);
    // A probe, since this test runs outside the lab and depends on the group range of the
    // surrounding system.
    const HANDLE handle = echoService().IcmpCreateFile();
    if (handle != INVALID_HANDLE_VALUE) {
        (void)echoService().IcmpCloseHandle(handle);
        // Restored before the skip, because GTEST_SKIP returns and the forced kind would carry
        // over into later tests.
        setEchoSocketKind(EchoSocketKind::Automatic);
        GTEST_SKIP() << "ping sockets are open to this group here";
    }
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The constructor opens the handle, so with no socket to be had it must throw and leave no
    // half-working object.
    try {
        TICMP icmp;
        ADD_FAILURE() << "no exception";
    } catch (const TICMPException &error) {
        EXPECT_STREQ(error.what(), "Unable to get ping handle");
    }
    setEchoSocketKind(EchoSocketKind::Automatic);
}

} // namespace

namespace {

// The IPv6 side of the lab, through TICMP, with both socket kinds.
class Echo6LabTest : public EchoLabTest {
protected:
    // Forgets what the client learnt of path MTUs, so a test sees the first packet too big.
    void forgetPathMtus()
    {
        std::string output;
        // Path MTUs learnt from "packet too big" messages are kept as cached routes, and flushing
        // the cache drops them.
        ASSERT_TRUE(echolab::run({"ip", "-n", lab->namespaceName('c'), "-6", "route", "flush", "cache"}, output))
            << output;
    }
};

TEST_P(Echo6LabTest, FarHostRepliesWithTheHopLimitLeftAfterTheRouter)
{
    icmp().SetAddress(echolab::kFarHost6);
    ASSERT_EQ(icmp().SendEcho(), 1) << icmp().ErrorText();
    EXPECT_EQ(icmp().LastReply().Options.Ttl, 63);
    // No size was set, so this also checks the default of 56 bytes.
    EXPECT_EQ(icmp().LastReply().DataSize, 56);
}

TEST_P(Echo6LabTest, HopLimitOneExpiresAtTheRouter)
{
    icmp().SetAddress(echolab::kFarHost6);
    icmp().TTL = 1;
    EXPECT_EQ(icmp().SendEcho(), 0) << "an ICMPv6 error is no reply";
    EXPECT_EQ(icmp().ErrorNumber(), IP_TTL_EXPIRED_TRANSIT);
    EXPECT_EQ(icmp().ErrorText(), "TTL expired in transit");
    EXPECT_EQ(icmp().LastReply().Status, IP_TTL_EXPIRED_TRANSIT);
    // The bytes an error quotes are not echoed data and must not be counted as such.
    EXPECT_EQ(icmp().LastReply().DataSize, 0);
    icmp().TTL = 64;
    EXPECT_EQ(icmp().SendEcho(), 1) << "the expired request does not linger";
}

TEST_P(Echo6LabTest, SilentHostTimesOut)
{
    icmp().SetAddress(echolab::kSilentHost6);
    icmp().Timeout = 150;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(icmp().SendEcho(), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(icmp().ErrorNumber(), IP_REQ_TIMED_OUT);
    // Both limits matter: the wait may neither end before the 150 ms nor go on without end.
    EXPECT_GE(waited, std::chrono::milliseconds(150)) << "the wait must not end early";
    EXPECT_LT(waited, std::chrono::seconds(2)) << "the wait must end";
}

TEST_P(Echo6LabTest, UnreachableRouteIsReportedByTheRouter)
{
    icmp().SetAddress(echolab::kUnreachable6);
    EXPECT_EQ(icmp().SendEcho(), 0);
    // ICMPv6 has a code of its own for "no route", so unlike the IPv4 test only one number is
    // accepted.
    EXPECT_EQ(icmp().ErrorNumber(), IP_DEST_NET_UNREACHABLE);
    EXPECT_EQ(icmp().ErrorText(), "Destination network unreachable");
}

TEST_P(Echo6LabTest, TooBigForTheSmallLinkOnceThenFragmentedAtTheSourceWhateverTheFlags)
{
    forgetPathMtus();
    icmp().SetAddress(echolab::kFarHost6);
    // As much data as the link's whole MTU; with the headers added, the packet is too big for it.
    icmp().Size = echolab::kFarLinkMtu;
    EXPECT_EQ(icmp().SendEcho(), 0) << "the router cannot forward it and says so";
    EXPECT_EQ(icmp().ErrorNumber(), IP_PACKET_TOO_BIG);
    EXPECT_EQ(icmp().ErrorText(), "Packet too big");
    // The first error taught the client the path MTU, so the same size now leaves in fragments.
    EXPECT_EQ(icmp().SendEcho(), 1) << "now the client fragments: " << icmp().ErrorText();
    EXPECT_EQ(icmp().LastReply().DataSize, echolab::kFarLinkMtu);
    // Without this the client would still know the MTU and the first echo with the flag set would
    // succeed.
    forgetPathMtus();
    icmp().Flags = 0x02; // don't fragment means nothing for IPv6
    EXPECT_EQ(icmp().SendEcho(), 0);
    EXPECT_EQ(icmp().ErrorNumber(), IP_PACKET_TOO_BIG);
    EXPECT_EQ(icmp().SendEcho(), 1) << icmp().ErrorText();
}

TEST_P(Echo6LabTest, LinkLocalAddressWithItsScope)
{
    icmp().SetAddress(echolab::kRouterLinkLocal6);
    ASSERT_EQ(icmp().SendEcho(), 1) << icmp().ErrorText();
    // The scope must survive in the text, as a link-local address means nothing without its
    // interface.
    EXPECT_EQ(icmp().ResolvedAddress(), echolab::kRouterLinkLocal6);
    EXPECT_EQ(icmp().LastReply().Options.Ttl, 64);
}

TEST_P(Echo6LabTest, ServiceChecksItsArguments)
{
    const HANDLE handle = echoService().Icmp6CreateFile();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const char data[8] = "abcdefg";
    // One byte more than the call is told about, kept as a marker that must still be 0xEE at the
    // end.
    std::vector<uint8_t> reply(sizeof(ICMPV6_ECHO_REPLY) + sizeof data + 1, 0xEE);
    const uint32_t fits = uint32_t(reply.size() - 1);
    const IP_OPTION_INFORMATION options{64, 0, 0, 0, 0};
    const IP_OPTION_INFORMATION hopLimitZero{0, 0, 0, 0, 0}; // Linux would send it
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    sockaddr_in6 unspecified{};
    unspecified.sin6_family = AF_INET6;
    struct Row {
        const char *what;
        const sockaddr_in6 *source;
        const IP_OPTION_INFORMATION *options;
        uint32_t replySize;
        uint32_t error;
    };
    // Each row breaks one argument and leaves the others valid, so the error number can come only
    // from that one.
    const Row rows[] = {
        {"a source address, which the kernel picks", &loopback, &options, fits, ERROR_INVALID_PARAMETER},
        {"hop limit 0", nullptr, &hopLimitZero, fits, IP_BAD_OPTION},
        {"a reply buffer one byte short", nullptr, &options, fits - 1, IP_BUF_TOO_SMALL},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(echoService().Icmp6SendEcho2(handle, row.source, &loopback, data, sizeof data, row.options,
                                               reply.data(), row.replySize, 100),
                  0u);
        EXPECT_EQ(GetLastError(), row.error);
    }
    // The unspecified address as source means "no choice made" and is accepted like a null
    // pointer, while the loopback address above was refused.
    EXPECT_EQ(echoService().Icmp6SendEcho2(handle, &unspecified, &loopback, data, sizeof data, &options,
                                           reply.data(), fits, 1000),
              1u);
    EXPECT_EQ(std::memcmp(reply.data() + sizeof(ICMPV6_ECHO_REPLY), data, sizeof data), 0);
    EXPECT_EQ(reply[fits], 0xEE) << "nothing written past the reply";
    EXPECT_TRUE(echoService().IcmpCloseHandle(handle));
}

TEST_P(Echo6LabTest, IputilsPingAgreesOnEveryHost)
{
    struct Row {
        const char *host;
        int hopLimit;
        const char *iputilsSays;
        uint32_t status;
    };
    // Each row pairs the words ping prints with the status TICMP must report for the same host and
    // hop limit, so the expectation is checked against an independent program.
    const Row rows[] = {
        {echolab::kFarHost6, 64, "ttl=63", IP_SUCCESS},
        {echolab::kFarHost6, 1, "Time exceeded: Hop limit", IP_TTL_EXPIRED_TRANSIT},
        {echolab::kUnreachable6, 64, "Destination unreachable: No route", IP_DEST_NET_UNREACHABLE},
        {echolab::kSilentHost6, 64, " 0 received", IP_REQ_TIMED_OUT},
        {echolab::kRouterLinkLocal6, 64, "ttl=64", IP_SUCCESS},
    };
    icmp().Timeout = 300;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.host) + " hop limit " + std::to_string(row.hopLimit));
        std::string witness;
        (void)echolab::run({"ip", "netns", "exec", lab->namespaceName('c'), "ping", "-6", "-n", "-c", "1", "-W", "1",
                            "-t", std::to_string(row.hopLimit), row.host},
                           witness);
        EXPECT_NE(witness.find(row.iputilsSays), std::string::npos) << witness;
        icmp().SetAddress(row.host);
        icmp().TTL = row.hopLimit;
        EXPECT_EQ(icmp().SendEcho(), row.status == IP_SUCCESS ? 1 : 0);
        // The status is compared on failures as well, so a timeout too has to be written into the
        // record.
        EXPECT_EQ(icmp().LastReply().Status, row.status) << icmp().ErrorText();
    }
}

// Who the IPv6 service's reply record names as the sender of one echo to host.
std::string sender6(const char *host, uint32_t timeoutMs)
{
    // Goes to the service directly because the record TICMP keeps has no room for an IPv6 sender.
    const AddressLiteral literal = ParseAddressLiteral(host);
    if (literal.family != AF_INET6)
        return "no address";
    const sockaddr_in6 &to = literal.ipv6;
    const HANDLE handle = echoService().Icmp6CreateFile();
    const uint8_t data[8] = {'l', 'i', 'n', 't', 'a', 'r', 'o', '6'};
    // Room for exactly the record and the 8 bytes sent.
    uint8_t reply[sizeof(ICMPV6_ECHO_REPLY) + sizeof data];
    const uint32_t replies = echoService().Icmp6SendEcho2(handle, nullptr, &to, data, sizeof data, nullptr, reply,
                                                          sizeof reply, timeoutMs);
    (void)echoService().IcmpCloseHandle(handle);
    ICMPV6_ECHO_REPLY record;
    std::memcpy(&record, reply, sizeof record);
    if (replies != 1)
        return "no reply, status " + std::to_string(record.Status);
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    // The record stores the address in a field of its own layout, so the bytes and the scope id
    // are moved into a sockaddr_in6 that Address6Text can format.
    std::memcpy(&from.sin6_addr, record.Address.sin6_addr, sizeof from.sin6_addr);
    from.sin6_scope_id = record.Address.sin6_scope_id;
    return Address6Text(from);
}

TEST_P(Echo6LabTest, UnspecifiedAddressIsAnsweredByLoopback)
{
    // Over a raw socket Linux takes :: for ::1; over a ping socket :: goes out as it is.
    const std::string witness = iputils({"-6", "-n", "-c", "1", "-W", "1", "::"});
    if (GetParam() == EchoSocketKind::Raw)
        EXPECT_NE(witness.find("from ::1"), std::string::npos) << witness;
    else
        EXPECT_NE(witness.find(" 0 received"), std::string::npos) << witness;

    icmp().SetAddress("::");
    EXPECT_EQ(icmp().SendEcho(), 1) << icmp().ErrorText();
    EXPECT_EQ(icmp().ResolvedAddress(), "::");
    // The target stays "::" in TICMP, while the reply names ::1 as the one who answered.
    EXPECT_EQ(sender6("::", 1000), "::1");
}

TEST_P(Echo6LabTest, GroupAndAnycastDestinationsTakeTheFirstAnswer)
{
    struct Row {
        const char *host;
        // Several hosts may answer a group address, the client itself among them, so a row lists
        // all the senders that are acceptable.
        std::vector<std::string> senders; // whoever answers first
    };
    const Row rows[] = {
        {echolab::kAllHosts, {echolab::kRouter}},
        {echolab::kAllNodes6, {echolab::kRouterLinkLocal6, echolab::kClientLinkLocal6}},
        {echolab::kSubnetAnycast6, {echolab::kRouter6}},
    };
    // The router delays its first neighbour advertisement for an anycast address by up to 1 s.
    icmp().Timeout = 3000;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host);
        const std::string witness = iputils({"-n", "-c", "1", "-W", "3", row.host});
        EXPECT_TRUE(std::ranges::any_of(row.senders, [&](const std::string &sender) {
            // The colon ends the address, so that a sender is not found inside a longer one that
            // begins with the same digits.
            return witness.find("bytes from " + sender + ":") != std::string::npos;
        })) << witness;

        icmp().SetAddress(row.host);
        ASSERT_EQ(icmp().SendEcho(), 1) << icmp().ErrorText();
        EXPECT_EQ(icmp().LastReply().DataSize, 56);
        // The IPv4 record does name its sender, so it is compared directly and no second echo is
        // needed.
        if (!icmp().TargetIsIPv6()) {
            EXPECT_EQ(icmp().LastReply().Address, echolab::address(row.senders.front().c_str()));
            continue;
        }
        // This is a new echo, and another member of the group may win this time. So the sender is
        // looked up in the row's list and not compared with the one ping saw.
        const std::string sender = sender6(row.host, 3000);
        EXPECT_NE(std::ranges::find(row.senders, sender), row.senders.end()) << sender;
    }
}

// As a derived fixture is a suite of its own, it needs this second instantiation; the IPv4 tests
// are not repeated under it.
INSTANTIATE_TEST_SUITE_P(Kinds, Echo6LabTest, ::testing::Values(EchoSocketKind::Ping, EchoSocketKind::Raw),
                         [](const auto &info) { return std::string(kindName(info.param)); });

} // namespace
