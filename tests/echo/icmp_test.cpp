/*
 * Drives TICMP against a fake echo service and checks what it sends, what it reports afterwards
 * and which hooks fire in which order. A test sets the fake's handles, reply count, error and
 * reply record first, calls SendEcho, and then reads the calls the fake recorded and the log kept
 * by Events. The fake has to exist before the TICMP object, because the constructor already opens
 * a handle. Name lookups go through a similar fake that records each name asked for.
 */
#include "icmp.h"
#include "fake_echo.h"
#include "fake_lookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <stdexcept>

using namespace platform;
using echotest::FakeEcho;

namespace {

// These are 45 characters; the request tests rely on that length for cutting and padding.
constexpr char kText[] = "Lintaro IP-Ping echo request, data 0123456789";

// Records the hooks in the order they fire; can be told to raise from one.
struct Events {
    std::vector<std::string> log;
    // Copied while OnReplied runs. Both start at 0, so a hook that fired before TICMP had stored
    // its results would leave a value the tests notice.
    uint32_t errorSeenInReplied = 0;
    uint32_t statusSeenInReplied = 0;
    bool throwOnSending = false;
    bool throwOnReplied = false;

    void notice(TICMP *, const std::string &message) { log.push_back("notice:" + message); }
    void sending(TICMP *sender)
    {
        log.push_back("sending:" + sender->ResolvedAddress());
        // The entry is logged before the throw, so a hook that raises still shows that it was
        // reached.
        if (throwOnSending)
            throw std::runtime_error("from OnSending");
    }
    void replied(TICMP *sender, int32_t count)
    {
        log.push_back("replied:" + std::to_string(count));
        errorSeenInReplied = sender->ErrorNumber();
        statusSeenInReplied = sender->LastReply().Status;
        if (throwOnReplied)
            throw std::runtime_error("from OnReplied");
    }
    void attach(TICMP &icmp)
    {
        // Each hook is bound to this object by pointer, so the Events object must outlive the
        // sends of the TICMP it is attached to.
        icmp.OnNotice = {this, &Events::notice};
        icmp.OnSending = {this, &Events::sending};
        icmp.OnReplied = {this, &Events::replied};
    }
};

// The members are built before the test body and destroyed after it, so the fake is in place both
// when a TICMP in the body opens its handle and when it closes it.
class TicmpTest : public ::testing::Test {
protected:
    FakeEcho echo;
    Events events;
};

TEST_F(TicmpTest, CreateFailsWithoutHandleAndClosesNothing)
{
    // This must be set before the constructor runs, since that is where the handle is requested
    // and the exception raised.
    echo.createResult = INVALID_HANDLE_VALUE;
    try {
        TICMP icmp;
        FAIL() << "no exception";
    } catch (const TICMPException &error) {
        EXPECT_STREQ(error.what(), "Unable to get ping handle");
    }
    EXPECT_TRUE(echo.closed.empty());
}

TEST_F(TicmpTest, StartsWithDefaultsAndClosesItsHandleOnce)
{
    {
        TICMP icmp;
        EXPECT_EQ(icmp.Size, 56);
        EXPECT_EQ(icmp.TTL, 64);
        EXPECT_EQ(icmp.Timeout, 4000);
        EXPECT_EQ(icmp.Flags, 0);
        EXPECT_FALSE(icmp.IsResolved());
        EXPECT_EQ(icmp.TargetIP(), 0u);
        EXPECT_EQ(icmp.ErrorNumber(), 0u);
        EXPECT_TRUE(icmp.Address().empty());
    }
    // The inner block has ended the object by now, so the close is already recorded. A second
    // close would make the list longer and fail the comparison.
    EXPECT_EQ(echo.closed, std::vector<HANDLE>{0x1234});
}

TEST_F(TicmpTest, SendsTheRequestAsBuilt)
{
    struct Row {
        int32_t size;
        std::string data;
    };
    // The request text is fitted to Size: 56 pads the 45 characters with 11 blanks, 10 cuts them
    // short, 45 takes them exactly, and 0 is a valid echo without data.
    const Row rows[] = {
        {56, std::string(kText) + std::string(11, ' ')},
        {10, std::string(kText, 10)},
        {45, kText},
        {0, ""},
    };
    TICMP icmp;
    icmp.SetAddress("127.0.0.1");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        echo.calls.clear();
        icmp.Size = row.size;
        EXPECT_EQ(icmp.SendEcho(), 1);
        ASSERT_EQ(echo.calls.size(), 1u);
        const auto &call = echo.calls[0];
        EXPECT_EQ(call.handle, 0x1234u);
        EXPECT_EQ(call.destination, inet_addr("127.0.0.1"));
        EXPECT_EQ(std::string(call.data.begin(), call.data.end()), row.data);
        EXPECT_EQ(call.requestSize, row.size);
        // The reply buffer needs 28 bytes on top of the data, so the default size of 56 asks for
        // 84.
        EXPECT_EQ(call.replySize, uint32_t(row.size) + 28);
        EXPECT_EQ(call.timeoutMs, 4000u);
        EXPECT_EQ(call.options.Ttl, 64);
        EXPECT_EQ(call.options.Tos, 0);
        EXPECT_EQ(call.options.OptionsSize, 0);
    }
}

// The limits themselves are legal: 0 and 255 for TTL and Flags, 0 for Timeout and 65535 for Size.
// The last one gives a reply buffer of 65535 + 28 = 65563 bytes, which no longer fits in 16 bits.
TEST_F(TicmpTest, BoundaryValuesPassTheRangeTests)
{
    TICMP icmp;
    icmp.SetAddress("127.0.0.1");
    icmp.TTL = 255;
    icmp.Flags = 255;
    icmp.Timeout = 0;
    icmp.Size = 65535;
    EXPECT_EQ(icmp.SendEcho(), 1);
    icmp.TTL = 0;
    icmp.Flags = 0;
    EXPECT_EQ(icmp.SendEcho(), 1);
    ASSERT_EQ(echo.calls.size(), 2u);
    EXPECT_EQ(echo.calls[0].options.Ttl, 255);
    EXPECT_EQ(echo.calls[0].options.Flags, 255);
    EXPECT_EQ(echo.calls[0].timeoutMs, 0u);
    EXPECT_EQ(echo.calls[0].requestSize, 65535);
    EXPECT_EQ(echo.calls[0].replySize, 65563u);
    EXPECT_EQ(echo.calls[1].options.Ttl, 0);
}

// One bad setting. The pointer to member lets a single test body write to whichever property the
// row names, and the name becomes the test's suffix, so it must be unique and free of blanks.
struct OutOfRange {
    const char *name;
    int32_t TICMP::*field;
    int32_t value;
};

class TicmpRangeTest : public TicmpTest, public ::testing::WithParamInterface<OutOfRange> {};

TEST_P(TicmpRangeTest, RaisesAfterOnSendingAndSendsNothing)
{
    TICMP icmp;
    events.attach(icmp);
    icmp.SetAddress("127.0.0.1");
    // A first, valid send plants 4242 as a marker. If the failing send cleared or replaced the
    // stored reply, the marker would be gone at the end.
    echo.reply.Status = 4242;
    ASSERT_EQ(icmp.SendEcho(), 1);
    events.log.clear();
    echo.calls.clear();

    icmp.*GetParam().field = GetParam().value;
    EXPECT_THROW((void)icmp.SendEcho(), ERangeError);
    EXPECT_TRUE(echo.calls.empty());
    // The range tests run after OnSending, so the hook has fired once although nothing went out,
    // and no "replied" entry follows.
    EXPECT_EQ(events.log, std::vector<std::string>{"sending:127.0.0.1"});
    EXPECT_EQ(icmp.ErrorNumber(), 0u);
    EXPECT_EQ(icmp.LastReply().Status, 4242u) << "the previous outcome stays";
}

// SizeHuge is 2147483619, the largest size to which 28 can be added within an int32_t, so it still
// counts as out of range. One more would be an overflow, which raises a different exception at an
// earlier point.
INSTANTIATE_TEST_SUITE_P(Fields, TicmpRangeTest,
                         ::testing::Values(OutOfRange{"TtlAbove", &TICMP::TTL, 256},
                                           OutOfRange{"TtlBelow", &TICMP::TTL, -1},
                                           OutOfRange{"FlagsAbove", &TICMP::Flags, 256},
                                           OutOfRange{"FlagsBelow", &TICMP::Flags, -1},
                                           OutOfRange{"TimeoutNegative", &TICMP::Timeout, -1},
                                           OutOfRange{"SizeAbove", &TICMP::Size, 65536},
                                           OutOfRange{"SizeHuge", &TICMP::Size, INT32_MAX - 28}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TicmpTest, SizesThatCannotBeBufferedFailBeforeOnSending)
{
    TICMP icmp;
    events.attach(icmp);
    icmp.SetAddress("127.0.0.1");
    // 2147483620 + 28 is one more than INT32_MAX, so the sum for the reply buffer overflows. That
    // happens before OnSending, which is why the log stays empty here but not for a size that is
    // merely too large.
    icmp.Size = INT32_MAX - 27;
    EXPECT_THROW((void)icmp.SendEcho(), EIntOverflow);
    icmp.Size = INT32_MAX;
    EXPECT_THROW((void)icmp.SendEcho(), EIntOverflow);
    // EXPECT_THROW also accepts derived types, so this fixes the family of the exception and not
    // the exact class.
    icmp.Size = -1;
    EXPECT_THROW((void)icmp.SendEcho(), Exception);
    EXPECT_TRUE(events.log.empty());
    EXPECT_TRUE(echo.calls.empty());
    EXPECT_EQ(icmp.ErrorNumber(), 0u);
}

TEST_F(TicmpTest, ReplyAndErrorAreSeenInsideOnReplied)
{
    TICMP icmp;
    events.attach(icmp);
    icmp.SetAddress("127.0.0.1");
    echo.reply.Address = inet_addr("127.0.0.1");
    echo.reply.Status = IP_REQ_TIMED_OUT;
    echo.replies = 0;
    echo.lastError = IP_REQ_TIMED_OUT;
    EXPECT_EQ(icmp.SendEcho(), 0);
    EXPECT_EQ(events.log, (std::vector<std::string>{"sending:127.0.0.1", "replied:0"}));
    EXPECT_EQ(events.errorSeenInReplied, IP_REQ_TIMED_OUT);
    EXPECT_EQ(events.statusSeenInReplied, IP_REQ_TIMED_OUT);
    EXPECT_EQ(icmp.ErrorText(), "Request timed out");
    EXPECT_EQ(icmp.LastReply().Address, inet_addr("127.0.0.1"));
}

// Whether the request left and, for a reply only, the round trip. Each echo takes
// 3 ms, so a round trip where there is none shows; the reply comes first, so a
// figure left over from it shows too.
TEST_F(TicmpTest, OnlyAReplyHasARoundTripAndOnlyWhatWentOutLeft)
{
    struct Row {
        const char *what;
        uint32_t replies;
        uint32_t error;
        uint32_t sender;
        bool left;
    };
    // The sender alone cannot decide whether the request left: the timeout and the refused send
    // both have none, yet only the timeout counts as sent. The error code has to be weighed as
    // well.
    const Row rows[] = {
        {"a reply", 1, IP_SUCCESS, inet_addr("127.0.0.1"), true},
        {"a timeout", 0, IP_REQ_TIMED_OUT, 0, true},
        {"an error from a router", 0, IP_TTL_EXPIRED_TRANSIT, inet_addr("198.18.1.1"), true},
        {"a send the system refused", 0, IP_DEST_NET_UNREACHABLE, 0, false},
    };
    echotest::SlowEcho slow;
    TICMP icmp;
    icmp.SetAddress("127.0.0.1");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        slow.replies = row.replies;
        slow.lastError = row.error;
        slow.reply.Address = row.sender;
        slow.reply.Status = row.error;
        // The same clock as SentAt is read just before the send, so a time left over from the
        // previous row would lie before it and fail the check at the end of the loop.
        const auto before = std::chrono::system_clock::now();
        EXPECT_EQ(icmp.SendEcho(), int32_t(row.replies));
        EXPECT_EQ(icmp.RequestLeft(), row.left);
        if (row.replies > 0)
            EXPECT_GE(icmp.RoundTripMicroseconds(), 3000u);
        else
            EXPECT_EQ(icmp.RoundTripMicroseconds(), 0u);
        EXPECT_GE(icmp.SentAt(), before);
    }
}

TEST_F(TicmpTest, ExceptionsFromHooksPassOn)
{
    TICMP icmp;
    events.attach(icmp);
    icmp.SetAddress("127.0.0.1");
    events.throwOnSending = true;
    EXPECT_THROW((void)icmp.SendEcho(), std::runtime_error);
    // An exception from OnSending stops the send before the echo service is reached.
    EXPECT_TRUE(echo.calls.empty());

    events.throwOnSending = false;
    events.throwOnReplied = true;
    echo.replies = 0;
    echo.lastError = IP_DEST_HOST_UNREACHABLE;
    echo.reply.Status = IP_DEST_HOST_UNREACHABLE;
    EXPECT_THROW((void)icmp.SendEcho(), std::runtime_error);
    EXPECT_EQ(echo.calls.size(), 1u);
    // OnReplied runs last, with the outcome already stored, so the error and the reply can still
    // be read after its exception.
    EXPECT_EQ(icmp.ErrorNumber(), IP_DEST_HOST_UNREACHABLE);
    EXPECT_EQ(icmp.LastReply().Status, IP_DEST_HOST_UNREACHABLE);
}

TEST_F(TicmpTest, WorksWithoutHooks)
{
    TICMP icmp;
    // The empty address leads to the place where OnNotice would fire, and the numeric one to
    // OnSending and OnReplied. Between them, unset hooks of all three kinds are passed over.
    icmp.SetAddress("");
    EXPECT_EQ(icmp.SendEcho(), 0);
    EXPECT_EQ(icmp.ErrorNumber(), IP_BAD_DESTINATION);
    icmp.SetAddress("127.0.0.1");
    EXPECT_EQ(icmp.SendEcho(), 1);
}

TEST_F(TicmpTest, NumericAddressesAreNotLookedUp)
{
    struct Row {
        const char *text;
        const char *dotted;
    };
    // These are the short and hexadecimal forms inet_addr understands: in "127.1" the last part
    // fills the remaining three bytes, and 0x7f is 127. ResolvedName keeps the text as typed while
    // ResolvedAddress gives the full dotted form.
    const Row rows[] = {{"127.0.0.1", "127.0.0.1"}, {"127.1", "127.0.0.1"}, {"0x7f.1", "127.0.0.1"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        TICMP icmp;
        icmp.SetAddress(row.text);
        EXPECT_EQ(icmp.SendEcho(), 1);
        EXPECT_TRUE(icmp.IsResolved());
        EXPECT_EQ(icmp.ResolvedName(), row.text);
        EXPECT_EQ(icmp.ResolvedAddress(), row.dotted);
        EXPECT_EQ(icmp.TargetIP(), inet_addr(row.dotted));
    }
}

// The blocking lookup through the lookup seam: every call counted, names ending in
// ".invalid" not found.
class CountingResolver : public pingtest::FakeLookupService {
public:
    CountingResolver()
    {
        answer = [](const std::string &name, HostEntry &entry) {
            if (name.ends_with(".invalid"))
                return int(WSAHOST_NOT_FOUND);
            entry.officialName = "official." + name;
            // Two addresses are returned so that a test can tell that the first one is used.
            entry.addresses = {inet_addr("198.18.0.7"), inet_addr("198.18.0.8")};
            return 0;
        };
    }
};

TEST_F(TicmpTest, LooksANameUpOncePerChangeOfAddress)
{
    CountingResolver resolver;
    TICMP icmp;
    events.attach(icmp);
    icmp.SetAddress("host.example");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(icmp.SendEcho(), 1);
    EXPECT_EQ(resolver.resolved, std::vector<std::string>{"host.example"});
    EXPECT_EQ(icmp.ResolvedName(), "official.host.example");
    EXPECT_EQ(icmp.ResolvedAddress(), "198.18.0.7") << "the first address";
    EXPECT_EQ(echo.calls.back().destination, inet_addr("198.18.0.7"));

    icmp.SetAddress("host.example");
    EXPECT_EQ(icmp.SendEcho(), 1);
    EXPECT_EQ(resolver.resolved.size(), 1u) << "the same text keeps the resolution";
    // The text is compared byte for byte, so a change of case alone drops the resolution. The old
    // address can still be read, but IsResolved is false and the next send asks again.
    icmp.SetAddress("HOST.example");
    EXPECT_FALSE(icmp.IsResolved()) << "letter case counts";
    EXPECT_EQ(icmp.ResolvedAddress(), "198.18.0.7") << "old results stay until the next lookup";
    EXPECT_EQ(icmp.SendEcho(), 1);
    EXPECT_EQ(icmp.SendEcho(), 1);
    EXPECT_EQ(resolver.resolved, (std::vector<std::string>{"host.example", "HOST.example"}));

    icmp.SetAddress("gone.invalid");
    EXPECT_EQ(icmp.SendEcho(), 0);
    EXPECT_EQ(icmp.SendEcho(), 0);
    // Two names were looked up before, and each of the two sends to "gone.invalid" asks once more,
    // which makes four. A failure is not remembered, unlike a success.
    EXPECT_EQ(resolver.resolved.size(), 4u) << "a failed lookup is tried again on the next send";
    icmp.SetAddress("127.0.0.1");
    EXPECT_EQ(icmp.SendEcho(), 1);
    EXPECT_EQ(resolver.resolved.size(), 4u) << "a numeric address is not looked up";
}

TEST_F(TicmpTest, FailedLookupIsRetriedAndSendsNothing)
{
    const std::string tooLong(300, 'a');
    for (const std::string &text : {std::string(), tooLong, std::string("127.0.0.1\0.x", 12)}) {
        SCOPED_TRACE(text.size());
        TICMP icmp;
        events.attach(icmp);
        events.log.clear();
        icmp.SetAddress(text);
        EXPECT_EQ(icmp.SendEcho(), 0);
        EXPECT_EQ(icmp.SendEcho(), 0);
        // A send that fails to resolve raises these two notices and neither OnSending nor
        // OnReplied. The second send repeats both, which shows that the lookup was tried again.
        const std::vector<std::string> once{"notice:Unable to resolve " + text, "notice:Invalid host address"};
        std::vector<std::string> twice = once;
        twice.insert(twice.end(), once.begin(), once.end());
        EXPECT_EQ(events.log, twice);
        EXPECT_EQ(icmp.ErrorNumber(), IP_BAD_DESTINATION);
        EXPECT_EQ(icmp.ErrorText(), "Bad Destination");
        EXPECT_FALSE(icmp.IsResolved());
        EXPECT_EQ(icmp.TargetIP(), INADDR_NONE_VALUE);
    }
    EXPECT_TRUE(echo.calls.empty());
}

TEST_F(TicmpTest, AllOnesAddressIsABadDestination)
{
    TICMP icmp;
    events.attach(icmp);
    // inet_addr returns the same all-ones value for this address as for text it cannot parse, so
    // the broadcast address cannot be told from a failure and is refused.
    icmp.SetAddress("255.255.255.255");
    EXPECT_EQ(icmp.SendEcho(), 0);
    EXPECT_EQ(icmp.ErrorNumber(), IP_BAD_DESTINATION);
    EXPECT_EQ(events.log.back(), "notice:Invalid host address");
    EXPECT_TRUE(echo.calls.empty());
}

TEST(TicmpErrorText, CoversTheTableAndAnyOtherValue)
{
    FakeEcho echo;
    TICMP icmp;
    icmp.SetAddress("127.0.0.1");
    // Codes with a text of their own come first. 1 and 11022 have none and are shown as numbers,
    // and the last row shows that the number is printed unsigned, not as -1.
    const std::pair<uint32_t, const char *> rows[] = {
        {0, "No error"},
        {11001, "Buffer too small"},
        {11003, "Destination host unreachable"},
        {11009, "Packet too big"},
        {11013, "TTL expired in transit"},
        {11018, "Bad Destination"},
        {11021, "MTU change"},
        {11050, "General failure"},
        {11255, "Pending"},
        {10047, "IPv6 is not available on this system"},
        {1, "ICMP error #1"},
        {11022, "ICMP error #11022"},
        {0xFFFFFFFFu, "ICMP error #4294967295"},
    };
    for (const auto &[code, text] : rows) {
        SCOPED_TRACE(code);
        echo.lastError = code;
        (void)icmp.SendEcho();
        EXPECT_EQ(icmp.ErrorText(), text);
    }
}

} // namespace

namespace {

TEST_F(TicmpTest, AnIpv6TargetGoesToTheIpv6ServiceOnAHandleOpenedForIt)
{
    // These settings feed only the IPv6 path; the values 7 and 61 are there to be recognised later
    // in the IPv4-shaped reply.
    echo.reply6.Status = IP_SUCCESS;
    echo.reply6.RoundTripTime = 7;
    echo.reply6.Options.Ttl = 61;
    {
        TICMP icmp;
        EXPECT_EQ(echo.creates6, 0) << "no IPv6 socket until an IPv6 target needs one";
        events.attach(icmp);
        icmp.SetAddress("2001:DB8::2");
        icmp.TTL = 5;
        icmp.Flags = 0x02;
        EXPECT_EQ(icmp.SendEcho(), 1);
        EXPECT_TRUE(icmp.TargetIsIPv6());
        // A 32-bit field cannot hold an IPv6 address, so TargetIP gives the "none" value although
        // the target is resolved. Callers have to ask TargetIsIPv6 first.
        EXPECT_EQ(icmp.TargetIP(), INADDR_NONE_VALUE);
        EXPECT_EQ(icmp.ResolvedName(), "2001:DB8::2");
        EXPECT_EQ(icmp.ResolvedAddress(), "2001:db8::2");
        EXPECT_EQ(events.log, (std::vector<std::string>{"sending:2001:db8::2", "replied:1"}));
        ASSERT_EQ(echo.calls.size(), 1u);
        EXPECT_EQ(echo.calls[0].handle, 0x6666u);
        EXPECT_EQ(echo.calls[0].replySize, 56u + sizeof(ICMPV6_ECHO_REPLY));
        EXPECT_EQ(echo.calls[0].options.Ttl, 5) << "the TTL is the hop limit";
        EXPECT_EQ(std::string(echo.calls[0].data.begin(), echo.calls[0].data.begin() + 45), kText);
        char text[INET6_ADDRSTRLEN];
        EXPECT_STREQ(inet_ntop(AF_INET6, &echo.destinations6[0].sin6_addr, text, sizeof text), "2001:db8::2");

        // The IPv6 reply is carried over into the IPv4 record that LastReply returns: status,
        // round trip and hop limit are copied, DataSize is the 56 bytes sent, and Data is 28, the
        // same 28 bytes that an IPv4 reply buffer adds to the data.
        const ICMP_ECHO_REPLY &reply = icmp.LastReply();
        EXPECT_EQ(reply.Status, IP_SUCCESS);
        EXPECT_EQ(reply.RoundTripTime, 7u);
        EXPECT_EQ(reply.DataSize, 56);
        EXPECT_EQ(reply.Data, 28u);
        EXPECT_EQ(reply.Options.Ttl, 61);
        EXPECT_EQ(reply.Address, 0u) << "an IPv6 sender does not fit";

        echo.replies = 0;
        echo.lastError = IP_TTL_EXPIRED_TRANSIT;
        // The record is reset so that nothing from the good reply is left in it. With no reply,
        // LastReply still carries the status, but its DataSize falls to 0.
        echo.reply6 = {};
        echo.reply6.Status = IP_TTL_EXPIRED_TRANSIT;
        EXPECT_EQ(icmp.SendEcho(), 0);
        EXPECT_EQ(icmp.ErrorText(), "TTL expired in transit");
        EXPECT_EQ(icmp.LastReply().Status, IP_TTL_EXPIRED_TRANSIT);
        EXPECT_EQ(icmp.LastReply().DataSize, 0);

        echo.replies = 1;
        echo.lastError = IP_SUCCESS;
        icmp.SetAddress("127.0.0.1");
        EXPECT_EQ(icmp.SendEcho(), 1);
        EXPECT_FALSE(icmp.TargetIsIPv6());
        EXPECT_EQ(echo.calls.back().handle, 0x1234u) << "IPv4 keeps its own handle";
        icmp.SetAddress("::1");
        EXPECT_EQ(icmp.SendEcho(), 1);
        // Three sends went to two IPv6 targets with an IPv4 send in between, and all of them
        // shared one handle.
        EXPECT_EQ(echo.creates6, 1) << "the IPv6 handle is opened once";
    }
    // Each handle is closed once, the IPv4 one first.
    EXPECT_EQ(echo.closed, (std::vector<HANDLE>{0x1234, 0x6666}));
}

TEST_F(TicmpTest, NoIpv6SocketRaisesBeforeAnythingIsSent)
{
    // Only the handle result is changed here. Without the "address family not supported" error set
    // in the next test, a failed IPv6 handle raises an exception, and does so before OnSending.
    echo.create6Result = INVALID_HANDLE_VALUE;
    TICMP icmp;
    events.attach(icmp);
    icmp.SetAddress("::1");
    try {
        (void)icmp.SendEcho();
        ADD_FAILURE() << "no exception";
    } catch (const TICMPException &error) {
        EXPECT_STREQ(error.what(), "Unable to get ping handle");
    }
    EXPECT_TRUE(events.log.empty());
    EXPECT_TRUE(echo.calls.empty());
    icmp.SetAddress("127.0.0.1");
    EXPECT_EQ(icmp.SendEcho(), 1) << "IPv4 is not affected";
}

TEST_F(TicmpTest, WithoutIpv6TheReplySaysSoAndIpv4IsNotAffected)
{
    echo.create6Result = INVALID_HANDLE_VALUE;
    // This error means that the system has no IPv6 at all, which is treated as an outcome and not
    // as an exception: both hooks fire and the code serves as error number and reply status,
    // though the echo service is never called.
    echo.create6Error = WSAEAFNOSUPPORT;
    TICMP icmp;
    events.attach(icmp);
    icmp.SetAddress("::1");
    EXPECT_EQ(icmp.SendEcho(), 0);
    EXPECT_EQ(icmp.ErrorText(), "IPv6 is not available on this system");
    // The first entry is the prefix "sending:" followed by the address "::1".
    EXPECT_EQ(events.log, (std::vector<std::string>{"sending:::1", "replied:0"}));
    EXPECT_EQ(events.errorSeenInReplied, uint32_t(WSAEAFNOSUPPORT));
    EXPECT_EQ(events.statusSeenInReplied, uint32_t(WSAEAFNOSUPPORT));
    EXPECT_TRUE(echo.calls.empty());
    icmp.SetAddress("127.0.0.1");
    EXPECT_EQ(icmp.SendEcho(), 1);
    EXPECT_EQ(icmp.ErrorNumber(), 0u);
}

TEST_F(TicmpTest, Ipv6SizesPassTheSameRangeTests)
{
    TICMP icmp;
    icmp.SetAddress("::1");
    icmp.Size = 65535;
    EXPECT_EQ(icmp.SendEcho(), 1);
    EXPECT_EQ(echo.calls.back().replySize, 65535u + sizeof(ICMPV6_ECHO_REPLY));
    icmp.Size = 65536;
    EXPECT_THROW((void)icmp.SendEcho(), ERangeError);
    // The line between range error and overflow lies at the same size as for IPv4, even though the
    // reply buffer is sized with the IPv6 record.
    icmp.Size = INT32_MAX - 28;
    EXPECT_THROW((void)icmp.SendEcho(), ERangeError);
    icmp.Size = INT32_MAX - 27;
    EXPECT_THROW((void)icmp.SendEcho(), EIntOverflow);
    EXPECT_EQ(echo.calls.size(), 1u);
}

} // namespace
