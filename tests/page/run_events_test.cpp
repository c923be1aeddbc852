// Each run's start and outcome as a host sees them: through PinvaleRun, found and
// connected with nothing but the published header.
#include "page_fixture.h"

#include <QDir>
#include <QFile>
#include <QTextBlock>
#include <arpa/inet.h>
#include <chrono>
#include <thread>

using namespace pagetest;

namespace {

// Keeps copies of what the signals delivered. The two vectors cannot show how starts and outcomes
// interleave, so order records that. Assigning {} clears all three between runs.
struct Recorded {
    std::vector<PinvaleRunStart> starts;
    std::vector<PinvaleRunOutcome> outcomes;
    QStringList order; // "started" and "ended", and the log's line count at each
};

// Members are destroyed in reverse order, so context goes before seen. That drops the connections
// while the vectors they write to still exist.
struct RunEvents : PageFixture {
    Recorded seen;
    QObject context;

    // Creates an English page and connects to its run before any ping, so that no start is missed.
    // It returns null if the page or its run is absent, which is why callers assert on the result
    // before they go on.
    TFormPinvale *createWatched(uint32_t mask = 4)
    {
        TFormPinvale *page = create(1, mask);
        if (!page)
            return nullptr;
        PinvaleRun *run = PinvaleFindRun(PinvaleFindPage());
        EXPECT_NE(run, nullptr);
        if (!run)
            return nullptr;
        auto *log = page->MemoPing;
        // With context as the receiver, the connection ends when the fixture does. The log pointer
        // is captured by value because the local variable is gone by the time a signal arrives.
        QObject::connect(run, &PinvaleRun::started, &context, [this, log](const PinvaleRunStart &start) {
            seen.starts.push_back(start);
            // blockCount() is 1 even for an empty document, so "after 1 lines" is what a run on an
            // empty log reports.
            seen.order << QStringLiteral("started after %1 lines").arg(log->document()->blockCount());
        });
        QObject::connect(run, &PinvaleRun::ended, &context, [this, log](const PinvaleRunOutcome &outcome) {
            seen.outcomes.push_back(outcome);
            seen.order << QStringLiteral("ended after %1 lines").arg(log->document()->blockCount());
        });
        return page;
    }

    // Setting the text only fills the field; ModulSaveChanges() is what starts the run. For a
    // numeric address the outcome is there on return, for a name only the start is.
    void ping(TFormPinvale *page, const QString &host)
    {
        page->EditPing->setText(host);
        ModulSaveChanges();
    }
};

// inet_addr() already returns network byte order, so the result can be compared with the
// destination and stored as the sender without swapping bytes.
uint32_t address(const char *dotted)
{
    return inet_addr(dotted);
}

// One scripted answer of the fake echo service, followed by the result and text the host must be
// given for it.
struct EchoCase {
    const char *name;
    uint32_t replies;
    uint32_t status;
    uint32_t sender; // who answered, in network byte order; 0 = nobody
    PinvaleRunResult result;
    const char *text;
};

class EchoOutcomes : public RunEvents, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoOutcomes, SayWhetherTheRequestLeftAndHowItEnded)
{
    const EchoCase c = GetParam();
    echo.replies = c.replies;
    // The same code goes into the last error and into the reply, so the row means the same
    // wherever the status is read from.
    echo.lastError = c.status;
    echo.reply.Address = c.sender;
    echo.reply.Status = c.status;
    echo.reply.DataSize = c.replies > 0 ? 56 : 0;
    // Differs from the 9 set for the request, so a 61 in the outcome can only come from the reply.
    // It is also set in the rows without a reply, where the outcome must say -1 nevertheless.
    echo.reply.Options.Ttl = 61;
    TFormPinvale *page = createWatched();
    ASSERT_NE(page, nullptr);
    // Set on the component and not in the field, which shows that the run takes its TTL from the
    // component.
    page->Ping->SetTTL(9);
    // Taken before the ping, so that it is a lower bound for the time of sending.
    const auto before = std::chrono::system_clock::now();
    ping(page, "127.0.0.1");

    ASSERT_EQ(seen.starts.size(), 1u);
    EXPECT_EQ(seen.starts[0].host, "127.0.0.1");
    EXPECT_EQ(seen.starts[0].size, 56);
    EXPECT_EQ(seen.starts[0].timeoutMs, 4000);
    EXPECT_EQ(seen.starts[0].ttl, 9);
    // The request that went out is the one announced, without the don't-fragment flag.
    ASSERT_EQ(echo.calls.size(), 1u);
    EXPECT_EQ(echo.calls[0].destination, address("127.0.0.1"));
    EXPECT_EQ(echo.calls[0].requestSize, 56);
    EXPECT_EQ(echo.calls[0].timeoutMs, 4000u);
    EXPECT_EQ(echo.calls[0].options.Ttl, 9);
    EXPECT_EQ(echo.calls[0].options.Flags, 0);
    ASSERT_EQ(seen.outcomes.size(), 1u);
    const PinvaleRunOutcome &o = seen.outcomes[0];
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.address, "127.0.0.1");
    EXPECT_EQ(o.family, 4);
    // Handed to the system in every row: the time it went out is known.
    const int64_t beforeUs =
        std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch()).count();
    EXPECT_GE(o.sentAtUs, beforeUs);
    // The upper bound is 60 seconds in microseconds. It is wide enough for a slow machine and
    // still catches a time given in the wrong unit.
    EXPECT_LT(o.sentAtUs, beforeUs + 60'000'000);
    const bool replied = c.result == PINVALE_RUN_REPLIED;
    EXPECT_EQ(o.ttl, replied ? 61 : -1);
    EXPECT_EQ(o.bytes, replied ? 56u : 0u);
    if (!replied) {
        EXPECT_EQ(o.roundTripUs, 0u);
    }
    // The outcome follows the run's last line, and both come inside ModulSaveChanges.
    EXPECT_EQ(seen.order, (QStringList{"started after 1 lines", "ended after 4 lines"}));
}

// An error with a sender shows that the request got out, so the router's row is NO_REPLY, while
// the errors without a sender are NOT_SENT. The timeout is the exception: nobody answered, yet the
// request had left. The first column becomes part of the test's name, so it has to be unique and
// limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, EchoOutcomes,
    ::testing::Values(
        EchoCase{"Reply", 1, platform::IP_SUCCESS, address("127.0.0.1"), PINVALE_RUN_REPLIED, "No error"},
        EchoCase{"Timeout", 0, platform::IP_REQ_TIMED_OUT, 0, PINVALE_RUN_NO_REPLY, "Request timed out"},
        EchoCase{"ErrorFromARouter", 0, platform::IP_TTL_EXPIRED_TRANSIT, address("198.18.1.1"),
                 PINVALE_RUN_NO_REPLY, "TTL expired in transit"},
        EchoCase{"NoRoute", 0, platform::IP_DEST_NET_UNREACHABLE, 0, PINVALE_RUN_NOT_SENT,
                 "Destination network unreachable"},
        EchoCase{"RefusedBroadcast", 0, platform::IP_GENERAL_FAILURE, 0, PINVALE_RUN_NOT_SENT, "General failure"},
        EchoCase{"TtlOfZero", 0, platform::IP_BAD_OPTION, 0, PINVALE_RUN_NOT_SENT, "Bad option"}),
    [](const ::testing::TestParamInfo<EchoCase> &info) { return std::string(info.param.name); });

// A reply's round trip is the echo client's own measure, in microseconds.
using echotest::SlowEcho;

TEST_F(RunEvents, AReplysRoundTripIsMeasuredInMicroseconds)
{
    // Installed after the fixture's fake, so this one answers.
    SlowEcho slow;
    // Only the address and the size are filled in here; no round trip time is set in the reply.
    slow.reply.Address = address("127.0.0.1");
    slow.reply.DataSize = 56;
    TFormPinvale *page = createWatched();
    ASSERT_NE(page, nullptr);
    ping(page, "127.0.0.1");
    ASSERT_EQ(seen.outcomes.size(), 1u);
    EXPECT_EQ(seen.outcomes[0].result, PINVALE_RUN_REPLIED);
    EXPECT_GE(seen.outcomes[0].roundTripUs, 3000u);
    EXPECT_LT(seen.outcomes[0].roundTripUs, 3'000'000u);
    // The log says 0 msecs although the event reports at least 3000 microseconds, so the two
    // figures do not come from the same measurement.
    EXPECT_EQ(page->MemoPing->document()->lastBlock().text(), "Received 56 bytes from 127.0.0.1 in 0 msecs");
}

TEST_F(RunEvents, AnIPv6ReplyIsFamily6)
{
    // The address is eight 16-bit groups in network byte order; setting the last one to 1 gives
    // ::1.
    echo.reply6.Address.sin6_addr[7] = htons(1);
    echo.reply6.Options.Ttl = 64;
    TFormPinvale *page = createWatched();
    ASSERT_NE(page, nullptr);
    ping(page, "::1");
    ASSERT_EQ(seen.outcomes.size(), 1u);
    EXPECT_EQ(seen.outcomes[0].result, PINVALE_RUN_REPLIED);
    EXPECT_EQ(seen.outcomes[0].family, 6);
    EXPECT_EQ(seen.outcomes[0].address, "::1");
    EXPECT_EQ(seen.outcomes[0].ttl, 64);
}

TEST_F(RunEvents, ALookupThatFailsEndsTheRunWithItsError)
{
    TFormPinvale *page = createWatched();
    ASSERT_NE(page, nullptr);
    // Both errors give the same line in the log; only the status tells the host which one it was.
    for (const uint32_t error : {PINVALE_LOOKUP_HOST_NOT_FOUND, PINVALE_LOOKUP_TRY_AGAIN}) {
        SCOPED_TRACE(error);
        // The second pass uses the same page, so the first pass's events have to be cleared or the
        // counts would be wrong.
        seen = {};
        ping(page, "nosuch.example");
        // A name: only the start is known when ModulSaveChanges returns.
        EXPECT_EQ(seen.order, QStringList{"started after 1 lines"});
        // The fake lookup holds the request until it is released here, which makes the moment
        // between start and outcome testable.
        ASSERT_TRUE(lookup.releaseNext(int(error)));
        // Delivers posted events without entering an event loop; the outcome is checked only after
        // that.
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(seen.outcomes.size(), 1u);
        EXPECT_EQ(seen.outcomes[0].result, PINVALE_RUN_UNRESOLVED);
        EXPECT_EQ(seen.outcomes[0].status, error);
        EXPECT_EQ(seen.outcomes[0].host, "nosuch.example");
        EXPECT_EQ(seen.outcomes[0].address, "");
        // The run ended before anything was handed to the system, so there is no time of sending,
        // no address and no echo call.
        EXPECT_EQ(seen.outcomes[0].sentAtUs, 0);
        EXPECT_EQ(page->MemoPing->document()->lastBlock().text(), "Unknown Host 'nosuch.example'");
        EXPECT_TRUE(echo.calls.empty());
    }
}

TEST_F(RunEvents, CancelAndASecondRunEndThePendingOneAsCancelled)
{
    TFormPinvale *page = createWatched();
    ASSERT_NE(page, nullptr);
    // The lookup of a name is not released in this test, so the run stays pending until something
    // else ends it.
    ping(page, "first.example");
    page->HotSpeedButtonUndo->click();
    // Checked straight after the click: a cancelled run ends at once and does not wait for its
    // lookup.
    ASSERT_EQ(seen.outcomes.size(), 1u);
    EXPECT_EQ(seen.outcomes[0].result, PINVALE_RUN_UNRESOLVED);
    EXPECT_EQ(seen.outcomes[0].status, PINVALE_LOOKUP_CANCELLED);

    seen = {};
    ping(page, "second.example");
    ping(page, "third.example");
    // Two starts but one outcome, because third.example is still waiting for its lookup. The order
    // is start of the second, end of the second, start of the third.
    ASSERT_EQ(seen.starts.size(), 2u);
    ASSERT_EQ(seen.outcomes.size(), 1u);
    EXPECT_EQ(seen.outcomes[0].host, "second.example");
    EXPECT_EQ(seen.outcomes[0].status, PINVALE_LOOKUP_CANCELLED);
    EXPECT_EQ(seen.order.size(), 3);
    EXPECT_TRUE(seen.order[1].startsWith("ended")); // before the third run's start
}

TEST_F(RunEvents, AnErrorInTheRunEndsItAsFailedAndStillReachesTheHost)
{
    TFormPinvale *page = createWatched();
    ASSERT_NE(page, nullptr);
    // An IP header holds the TTL in one byte, so 255 is the largest. The component accepts 300
    // without complaint, and the error comes up only when the run is carried out.
    page->Ping->SetTTL(300);
    page->EditPing->setText("127.0.0.1");
    // The exception goes on to the caller, but ended() must have been emitted as well, or a host
    // would wait for an outcome that does not come.
    EXPECT_THROW(ModulSaveChanges(), platform::ERangeError);
    ASSERT_EQ(seen.outcomes.size(), 1u);
    EXPECT_EQ(seen.outcomes[0].result, PINVALE_RUN_FAILED);
    EXPECT_EQ(seen.outcomes[0].text, "Range check error");
    EXPECT_EQ(seen.outcomes[0].sentAtUs, 0);
    EXPECT_TRUE(echo.calls.empty());
}

TEST_F(RunEvents, APageThatDoesNotApplyStartsNoRun)
{
    for (const QByteArray &bsControl : {QByteArray(), QByteArray("\"BSControl\"=\"0\""), QByteArray("\"BSControl\"=hex:00")}) {
        SCOPED_TRACE(bsControl.constData());
        ModulFree();
        // Deletes objects that were waiting for a deferred delete, since no event loop runs here
        // to do it. Otherwise an earlier page could still be around when the next one is looked
        // up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // QFile does not create missing directories, so opening the file would fail without this.
        QDir().mkpath(platform::ConfigDir());
        QFile file(platform::ConfigDir() + "/registry.reg");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The first pass writes the key without a value and depends on the mask. The other two
        // give the value as a string and as binary data, both with a mask that would otherwise let
        // the page apply.
        file.write("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro]\n" + bsControl + "\n");
        file.close();
        seen = {};
        // Mask 3 leaves OsType 3 out; a BSControl of the wrong type stops creation before it counts.
        TFormPinvale *page = createWatched(bsControl.isEmpty() ? 3 : 4);
        ASSERT_NE(page, nullptr);
        // A page that does not apply still has a run object to connect to; the host learns the
        // state from applies().
        EXPECT_FALSE(PinvaleFindRun(page)->applies());
        ping(page, "127.0.0.1");
        EXPECT_TRUE(seen.starts.empty());
        EXPECT_TRUE(echo.calls.empty());
    }
    // The same page with the check passed applies.
    ModulFree();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The last pass left a value of the wrong type behind, which would keep this page from
    // applying too.
    QFile::remove(platform::ConfigDir() + "/registry.reg");
    TFormPinvale *page = createWatched(4);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(PinvaleFindRun(page)->applies());
}

} // namespace
