// TPing against the fake lookup service and a fake echo service: no network.
#include "Ping.h"
#include "fake_lookup.h"
#include "fake_echo.h"
#include "core/exceptions.h"
#include "system/messages.h"
#include "fakes.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using pingtest::FakeLookupService;
using pingtest::loopbackEntry;
using echotest::FakeEcho;

namespace {

// Records every event of a TPing as a short line.
class Recorder : public QObject {
public:
    // Each event is set as an object and one of its methods. The recorder therefore has to stay
    // alive for as long as the component may fire.
    void Bind(TPing &ping)
    {
        ping.OnDnsLookupDone = {this, &Recorder::LookupDone};
        ping.OnEchoRequest = {this, &Recorder::Request};
        ping.OnEchoReply = {this, &Recorder::Reply};
        ping.OnDisplay = {this, &Recorder::Display};
    }
    void LookupDone(QObject *Sender, uint16_t Error)
    {
        // The sender is noted for each event, so that tests can check that it is the TPing itself
        // and not one of its internal helpers.
        senders.push_back(Sender);
        lines.push_back("done " + std::to_string(Error));
        // Runs after the line has been recorded, so the event stays visible even when the hook
        // throws.
        if (onDone)
            onDone(Error);
    }
    void Request(QObject *Sender, TICMP *Icmp)
    {
        senders.push_back(Sender);
        // A missing client gets a text of its own, so it makes the comparison fail instead of
        // passing unnoticed.
        lines.push_back(Icmp ? "request" : "request without client");
    }
    void Reply(QObject *Sender, TICMP *Icmp, int32_t Error)
    {
        senders.push_back(Sender);
        lines.push_back((Icmp ? "reply " : "reply without client ") + std::to_string(Error));
    }
    void Display(QObject *Sender, TICMP *, const QString &Msg)
    {
        senders.push_back(Sender);
        lines.push_back("display " + Msg.toStdString());
    }
    std::vector<std::string> lines;
    std::vector<QObject *> senders;
    std::function<void(uint16_t)> onDone;
};

// Goes round three times because handling one posted event may post another, which a single pass
// could leave in the queue.
void deliver()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

using Lines = std::vector<std::string>;

class PingTest : public ::testing::Test {
public:
    // The events are bound before any test acts, so nothing the component fires can be missed.
    PingTest() : ping(std::make_unique<TPing>(nullptr)) { recorder.Bind(*ping); }

    [[nodiscard]] platform::TaskHandle lastTask() const { return lookups.last().handle; }
    // A completion as the system would post it, for any handle.
    void post(platform::TaskHandle task, uint16_t error, uint32_t message = TPing::WM_LOOKUPDONE)
    {
        // Always goes to the receiver of the latest request, whatever handle is passed. That is
        // how a test offers a stale or foreign handle to the live notify object.
        platform::PostMessage(lookups.last().receiver, message, int32_t(task),
                              platform::WSAMAKEASYNCREPLY(0, error));
        deliver();
    }
    // Pending is observable as the 10004 that a granted abort reports.
    [[nodiscard]] bool isPending()
    {
        const std::size_t before = recorder.lines.size();
        // Lifts a refusal that the test may have set up; otherwise the abort would throw instead
        // of answering the question.
        lookups.cancelError = 0;
        ping->AbortLookup();
        // Exactly one new line is required. With nothing pending the abort fires no event, the
        // count stays the same and the answer is false.
        return recorder.lines.size() == before + 1 && recorder.lines.back() == "done 10004";
    }

    testsupport::FakeDialogs dialogs;
    FakeEcho echo;
    FakeLookupService lookups;
    Recorder recorder;
    // Declared last and so destroyed first. Its destructor may cancel a lookup and fire an event,
    // which needs the fake services, the dialogs and the recorder still in place.
    std::unique_ptr<TPing> ping;
};

// One transition of the lookup: whether one is pending beforehand, the action, and then the
// events, the state, the result and the error it must leave behind.
struct StateRow {
    const char *what;
    bool pendingBefore;
    // Receives the fixture, the component and the lookup service as arguments, because the rows
    // are built before any fixture exists.
    std::function<void(PingTest &, TPing &, FakeLookupService &)> act;
    Lines events; // all present when the action returns
    bool pendingAfter;
    QString lookupResult;
    std::string error; // the message raised, empty for none
};

// Makes the test framework print the row's description instead of its raw bytes.
void PrintTo(const StateRow &row, std::ostream *os) { *os << row.what; }

class PingStateTable : public PingTest, public ::testing::WithParamInterface<StateRow> {};

// Brings the component into the row's starting state, runs the action, and compares everything
// that can be observed, first at once and again after the event queue has been emptied.
TEST_P(PingStateTable, Row)
{
    const StateRow &row = GetParam();
    // A numeric lookup first, so that a row can see LookupResult emptied.
    ping->StartLookup("127.0.0.9");
    ASSERT_EQ(ping->LookupResult(), "127.0.0.9");
    // The numeric lookup before it makes no request to the service, so this one is requests[0],
    // the index the rows use for the lookup that was pending at the start.
    if (row.pendingBefore)
        ping->StartLookup("first.invalid");
    // Drops the "done 0" of the preparation, so that the row lists only the events of its own
    // action.
    recorder.lines.clear();

    std::string raised;
    // The error is kept as text and not allowed to end the test, since the state left behind by a
    // failed action is checked as well.
    try {
        row.act(*this, *ping, lookups);
    } catch (const platform::Exception &e) {
        raised = e.what();
    }
    EXPECT_EQ(raised, row.error);
    EXPECT_EQ(recorder.lines, row.events);
    for (QObject *sender : recorder.senders)
        EXPECT_EQ(sender, ping.get());
    EXPECT_EQ(ping->LookupResult(), row.lookupResult);
    // Events that the action left in the queue would surface here, and the list must still be the
    // same afterwards.
    deliver();
    EXPECT_EQ(recorder.lines, row.events) << "an event came after the action";
    // Comes last because isPending() aborts the lookup and adds a line of its own.
    EXPECT_EQ(isPending(), row.pendingAfter);
}

// The values are written in host order: 0x7F000005 is 127.0.0.5. Being the first of the two, it is
// the address a completed lookup must report.
const platform::HostEntry twoAddresses = loopbackEntry({0x7F000005, 0x7F000006});

INSTANTIATE_TEST_SUITE_P(
    Ping, PingStateTable,
    ::testing::Values(
        StateRow{"numeric text from idle", false,
                 [](PingTest &, TPing &p, FakeLookupService &) { p.StartLookup("127.0.0.7"); },
                 {"done 0"}, false, "127.0.0.7", ""},
        StateRow{"shorthand numeric text cancels a pending lookup", true,
                 [](PingTest &, TPing &p, FakeLookupService &f) {
                     p.StartLookup("127.1");
                     EXPECT_EQ(f.requests[0].state, FakeLookupService::State::Cancelled);
                 },
                 {"done 0"}, false, "127.0.0.1", ""},
        StateRow{"IPv6 literal cancels a pending lookup", true,
                 [](PingTest &, TPing &p, FakeLookupService &f) {
                     // The result is the normalised text: lower case, with the zero group folded
                     // into the double colon, giving 2001:db8::2.
                     p.StartLookup("2001:DB8:0::2");
                     EXPECT_EQ(f.requests[0].state, FakeLookupService::State::Cancelled);
                     // Just the lookup from the preparation is on record, so the literal was
                     // handled without asking the service.
                     EXPECT_EQ(f.requests.size(), 1u);
                 },
                 {"done 0"}, false, "2001:db8::2", ""},
        StateRow{"IPv6 literal with a scope keeps it", false,
                 [](PingTest &, TPing &p, FakeLookupService &) { p.StartLookup("fe80::1%1"); },
                 {"done 0"}, false, "fe80::1%lo", ""},
        StateRow{"name from idle", false,
                 [](PingTest &, TPing &p, FakeLookupService &f) {
                     p.StartLookup("host.invalid");
                     EXPECT_EQ(f.last().name, "host.invalid");
                     EXPECT_EQ(f.last().length, 1025);
                 },
                 {}, true, "", ""},
        StateRow{"all-ones address is looked up as a name", false,
                 [](PingTest &, TPing &p, FakeLookupService &f) {
                     // The all-ones value is also what inet_addr returns for text it can't parse,
                     // so this address can't be told from a failure by that value.
                     p.StartLookup("255.255.255.255");
                     EXPECT_EQ(f.last().name, "255.255.255.255");
                 },
                 {}, true, "", ""},
        StateRow{"name replaces a pending lookup, whose late completion is dropped", true,
                 [](PingTest &t, TPing &p, FakeLookupService &f) {
                     p.StartLookup("second.invalid");
                     EXPECT_EQ(f.requests[0].state, FakeLookupService::State::Cancelled);
                     // Delivers a success under the handle of the cancelled lookup while the
                     // second one is pending. The handles differ, so no event may fire and the
                     // second must stay pending.
                     t.post(f.requests[0].handle, 0);
                 },
                 {}, true, "", ""},
        StateRow{"name that cannot be started", true,
                 [](PingTest &, TPing &p, FakeLookupService &f) {
                     // The earlier lookup is given up even though the new one can't start. Nothing
                     // is pending afterwards, no event fires, and the failure is known from the
                     // exception alone.
                     f.startError = platform::WSAENOBUFS;
                     p.StartLookup("host.invalid");
                 },
                 {}, false, "", "host.invalid: can't start DNS lookup, error #10055"},
        StateRow{"empty text cancels a pending lookup", true,
                 [](PingTest &, TPing &p, FakeLookupService &f) {
                     // Catches the error only to see that the pending lookup had been cancelled by
                     // the time it was raised, then passes it on for the row's own comparison.
                     try {
                         p.StartLookup("");
                     } catch (const platform::ERangeError &) {
                         EXPECT_EQ(f.requests[0].state, FakeLookupService::State::Cancelled);
                         throw;
                     }
                 },
                 {}, false, "", "Range check error"},
        StateRow{"empty text from idle", false, [](PingTest &, TPing &p, FakeLookupService &) { p.StartLookup(""); },
                 {}, false, "", "Range check error"},
        StateRow{"completion of the pending lookup gives its first address", true,
                 [](PingTest &, TPing &, FakeLookupService &f) {
                     // The release only queues the completion. Delivering it inside the action
                     // makes the event part of what the row expects at its return.
                     f.releaseNext(0, twoAddresses);
                     deliver();
                 },
                 {"done 0"}, false, "127.0.0.5", ""},
        StateRow{"completion with IPv6 addresses only gives the first of them", true,
                 [](PingTest &, TPing &, FakeLookupService &f) {
                     // The IPv4 list is empty, so the first IPv6 address is taken: ::1, and not
                     // the unspecified address after it.
                     platform::HostEntry entry{"v6.test", {}, {in6addr_loopback, in6addr_any}};
                     f.releaseNext(0, entry);
                     deliver();
                 },
                 {"done 0"}, false, "::1", ""},
        StateRow{"failed completion", true,
                 [](PingTest &, TPing &, FakeLookupService &f) {
                     // The error of the lookup service reaches the event unchanged as 11001.
                     f.releaseNext(platform::WSAHOST_NOT_FOUND);
                     deliver();
                 },
                 {"done 11001"}, false, "", ""},
        StateRow{"successful completion without an address", true,
                 [](PingTest &, TPing &, FakeLookupService &f) {
                     // The lookup succeeds but brings nothing to ping, and the component turns
                     // that into error 11004, so a handler that sees 0 can count on an address.
                     f.releaseNext(0, loopbackEntry({}));
                     deliver();
                 },
                 {"done 11004"}, false, "", ""},
        StateRow{"completion carrying another handle", true,
                 [](PingTest &t, TPing &, FakeLookupService &f) { t.post(f.last().handle + 1, 0); },
                 {}, true, "", ""},
        StateRow{"another message of the notify object", true,
                 [](PingTest &t, TPing &, FakeLookupService &f) {
                     // The handle matches but the message number is one too high, so the notify
                     // object must leave the lookup alone.
                     t.post(f.last().handle, 0, TPing::WM_LOOKUPDONE + 1);
                 },
                 {}, true, "", ""},
        StateRow{"abort of a pending lookup", true,
                 [](PingTest &, TPing &p, FakeLookupService &f) {
                     // A granted abort fires the event with 10004 before the call returns, not
                     // through the event queue.
                     p.AbortLookup();
                     EXPECT_EQ(f.requests[0].state, FakeLookupService::State::Cancelled);
                 },
                 {"done 10004"}, false, "", ""},
        StateRow{"abort refused keeps the lookup pending", true,
                 [](PingTest &, TPing &p, FakeLookupService &f) {
                     // When the service refuses the cancel, the abort raises an error, fires no
                     // event and keeps the handle, because the completion may still come.
                     f.cancelError = platform::WSAEALREADY;
                     p.AbortLookup();
                 },
                 {}, true, "", "WSACancelAsyncRequest failed, error #10037"},
        StateRow{"abort with nothing pending makes no call", false,
                 [](PingTest &, TPing &p, FakeLookupService &f) {
                     p.AbortLookup();
                     EXPECT_EQ(f.cancelCalls, 0);
                 },
                 {}, false, "127.0.0.9", ""}),
    [](const ::testing::TestParamInfo<StateRow> &info) { return "row" + std::to_string(info.index); });

TEST_F(PingTest, AfterARefusedAbortTheCompletionStillArrives)
{
    ping->StartLookup("host.invalid");
    lookups.releaseNext(0, twoAddresses); // posted, not yet handled: cancel is refused
    EXPECT_THROW(ping->AbortLookup(), platform::Exception);
    // The refused abort has left the handle in place, so the queued completion is still recognised
    // and reported in the normal way.
    deliver();
    EXPECT_EQ(recorder.lines, Lines{"done 0"});
    EXPECT_EQ(ping->LookupResult(), "127.0.0.5");
}

// Only our packing writes the entry, but an address length that is not its family's
// is never read as that family's address.
TEST_F(PingTest, AnEntryWhoseAddressLengthIsNotItsFamilysGivesNoAddress)
{
    // Each row pairs an entry of one family with the address length of the other: IPv6 with 4
    // bytes, IPv4 with 16.
    const std::pair<platform::HostEntry, int> rows[] = {
        {platform::HostEntry{"v6.test", {}, {in6addr_loopback}}, 4},
        {loopbackEntry({0x7F000005}), 16},
    };
    for (const auto &[entry, length] : rows) {
        SCOPED_TRACE(length);
        recorder.lines.clear();
        ping->StartLookup("host.invalid");
        // The release fills the buffer and queues the completion. The length is changed between
        // that and deliver(), before the component reads the entry.
        ASSERT_TRUE(lookups.releaseNext(0, entry));
        hostent forged;
        // The hostent lies at the start of the lookup buffer. Copying it out and back avoids
        // assuming that the buffer is aligned for the struct.
        std::memcpy(&forged, lookups.last().buffer, sizeof forged);
        forged.h_length = length;
        std::memcpy(lookups.last().buffer, &forged, sizeof forged);
        deliver();
        // A length that doesn't fit is treated like an entry without an address, hence 11004 and
        // an empty result.
        EXPECT_EQ(recorder.lines, Lines{"done 11004"});
        EXPECT_EQ(ping->LookupResult(), "");
    }
}

TEST_F(PingTest, HostTextIsDataNeverAFormatNorCutAtANul)
{
    // Makes every start fail, because the error message is where the host text is put together
    // with other text.
    lookups.startError = platform::WSAENOBUFS;
    // If the text were used as a format or went through a later placeholder replacement, the
    // percent sequences would be altered or consumed.
    for (const QString &text : {QStringLiteral("%1%2%s%d%n"), QStringLiteral("h%2st")}) {
        SCOPED_TRACE(text.toStdString());
        try {
            ping->StartLookup(text);
            ADD_FAILURE() << "no error raised";
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.what(), text.toStdString() + ": can't start DNS lookup, error #10055");
        }
    }
    lookups.startError = 0;
    // Cut at the NUL this would be a valid numeric address and complete at once, so the missing
    // event shows that the whole text was considered.
    const QString withNul = QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("x.invalid");
    ping->StartLookup(withNul);
    EXPECT_TRUE(recorder.lines.empty()) << "taken as the numeric address before the NUL";
    ASSERT_EQ(lookups.requests.size(), 1u);
    // The length is given because a C string would end at the NUL: 9 characters, the NUL and 9
    // more make 19.
    EXPECT_EQ(lookups.last().name, std::string("127.0.0.1\0x.invalid", 19));
}

TEST_F(PingTest, AHandlerMayStartTheNextLookupAndItsErrorsAreReported)
{
    ping->StartLookup("first.invalid");
    int calls = 0;
    // The first completion starts another lookup from inside the handler; the second one throws.
    recorder.onDone = [this, &calls](uint16_t) {
        if (++calls > 1)
            throw platform::Exception("handler failed");
        ping->StartLookup("second.invalid");
    };
    lookups.releaseNext(platform::WSAHOST_NOT_FOUND);
    deliver();
    EXPECT_EQ(recorder.lines, Lines{"done 11001"});
    // The component must have finished with the first lookup before it fires the event. If it
    // cleared its handle afterwards, it would lose the one the handler has just started.
    EXPECT_EQ(lookups.pendingCount(), 1) << "the handler's lookup is pending";

    lookups.releaseNext(0, twoAddresses);
    deliver();
    // The event was recorded before the hook threw, so both completions are listed although the
    // second handler failed.
    EXPECT_EQ(recorder.lines, (Lines{"done 11001", "done 0"}));
    EXPECT_EQ(dialogs.messages, QStringList{"handler failed"}) << "reported, not thrown into the event loop";
}

TEST_F(PingTest, TwoComponentsEachGetOnlyTheirOwnCompletions)
{
    TPing other(nullptr);
    Recorder otherRecorder;
    otherRecorder.Bind(other);
    ping->StartLookup("one.invalid");
    other.StartLookup("two.invalid");
    ASSERT_EQ(lookups.requests.size(), 2u);
    const auto &mine = lookups.requests[0];
    const auto &theirs = lookups.requests[1];
    ASSERT_NE(mine.receiver, theirs.receiver);
    // The receivers are two objects of one class, so completions are kept apart by the object they
    // are posted to.
    EXPECT_STREQ(mine.receiver->metaObject()->className(), "PingNotifyWindowClass");
    EXPECT_STREQ(theirs.receiver->metaObject()->className(), "PingNotifyWindowClass");
    // Each component needs a buffer of its own; with a shared one the later answer would overwrite
    // the earlier.
    EXPECT_NE(mine.buffer, theirs.buffer);

    // The lookup started second is answered first, so matching by order of start would give the
    // address to the wrong component.
    lookups.release(theirs.handle, 0, loopbackEntry({0x7F000002}));
    deliver();
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_EQ(otherRecorder.lines, Lines{"done 0"});
    EXPECT_EQ(other.LookupResult(), "127.0.0.2");

    lookups.release(mine.handle, 0, loopbackEntry({0x7F000003}));
    deliver();
    EXPECT_EQ(recorder.lines, Lines{"done 0"});
    EXPECT_EQ(otherRecorder.lines, Lines{"done 0"});
    EXPECT_EQ(ping->LookupResult(), "127.0.0.3");
    EXPECT_EQ(other.LookupResult(), "127.0.0.2");
}

TEST_F(PingTest, EchoHooksReachTheEventsInOrder)
{
    echo.reply.RoundTripTime = 3;
    echo.reply.DataSize = 56;
    ping->SetAddress("127.0.0.1");
    // The return value 1 means that a reply came in.
    EXPECT_EQ(ping->SendEcho(), 1);
    // The reply event also carries 1 for success, not 0 as the lookup event does. Handlers must
    // not treat the two numbers alike.
    EXPECT_EQ(recorder.lines, (Lines{"request", "reply 1"}));
    for (QObject *sender : recorder.senders)
        EXPECT_EQ(sender, ping.get());
    EXPECT_EQ(ping->ResolvedName(), "127.0.0.1");
    EXPECT_EQ(ping->ResolvedAddress(), "127.0.0.1");
    EXPECT_EQ(ping->LastReply().DataSize, 56);
    EXPECT_EQ(ping->LastReply().RoundTripTime, 3u);
    EXPECT_EQ(ping->ErrorText(), "No error");

    // A name the resolver refuses without asking anyone: notices, no request.
    recorder.lines.clear();
    // The NUL makes the name invalid, so the failure is told through two display lines and neither
    // a request nor a reply event fires.
    ping->SetAddress(QStringLiteral("bad") + QChar(0) + QStringLiteral("name"));
    EXPECT_EQ(ping->SendEcho(), 0);
    ASSERT_EQ(recorder.lines.size(), 2u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the rest of the line is left open.
    EXPECT_EQ(recorder.lines[0].rfind("display Unable to resolve bad", 0), 0u);
    EXPECT_EQ(recorder.lines[1], "display Invalid host address");
    // The one call on record belongs to the successful echo above, so the refused name did not
    // reach the echo service.
    EXPECT_EQ(echo.calls.size(), 1u);
}

TEST_F(PingTest, ValuePropertiesAreTheEchoClientsUnchecked)
{
    EXPECT_EQ(ping->Size(), 56);
    EXPECT_EQ(ping->Timeout(), 4000);
    EXPECT_EQ(ping->TTL(), 64);
    EXPECT_EQ(ping->Flags(), 0);
    // The setters store whatever they are given. The values read back further down are exactly
    // these, out of range or not.
    ping->SetSize(65536);
    ping->SetTimeout(-1);
    ping->SetTTL(256);
    ping->SetFlags(-5);
    // With a usable address in place, the error at send time can be put down to the ranges.
    ping->SetAddress("127.0.0.1");
    EXPECT_EQ(ping->Size(), 65536);
    EXPECT_EQ(ping->Timeout(), -1);
    EXPECT_EQ(ping->TTL(), 256);
    EXPECT_EQ(ping->Flags(), -5);
    EXPECT_EQ(ping->Address(), "127.0.0.1");
    EXPECT_THROW((void)ping->SendEcho(), platform::ERangeError) << "ranges are the echo client's, at send time";
    // The range check comes before the echo service is called, so nothing was sent.
    EXPECT_TRUE(echo.calls.empty());
}

TEST(PingWithoutHandlers, EveryOperationWorksAndFiresNothing)
{
    FakeEcho echo;
    FakeLookupService lookups;
    // No handler is bound, so every place that would fire an event has to cope with an empty one.
    TPing ping(nullptr);
    ping.StartLookup("127.0.0.4");
    EXPECT_EQ(ping.LookupResult(), "127.0.0.4");
    ping.StartLookup("host.invalid");
    lookups.releaseNext(0, loopbackEntry({0x7F000008}));
    deliver();
    EXPECT_EQ(ping.LookupResult(), "127.0.0.8");
    // The normal path from lookup to echo: the text of the result becomes the address to ping.
    ping.SetAddress(ping.LookupResult());
    ping.StartLookup("host.invalid");
    ping.AbortLookup();
    EXPECT_EQ(lookups.last().state, FakeLookupService::State::Cancelled);
    EXPECT_THROW(ping.StartLookup(""), platform::ERangeError);
    EXPECT_EQ(ping.SendEcho(), 1);
    ASSERT_EQ(echo.calls.size(), 1u);
    // The aborted lookup and the rejected empty text in between must leave the address alone, so
    // the echo still goes to 127.0.0.8.
    EXPECT_EQ(echo.calls[0].destination, htonl(0x7F000008));
}

TEST_F(PingTest, DestructionWithALookupPendingReportsTheCancel)
{
    ping->StartLookup("host.invalid");
    bool duringDestruction = false;
    // reset() empties the pointer before it deletes the object, so a null pointer seen in the
    // handler proves that the event came from within the destructor.
    recorder.onDone = [&](uint16_t) { duringDestruction = !ping; };
    ping.reset();
    EXPECT_TRUE(duringDestruction);
    EXPECT_EQ(recorder.lines, Lines{"done 10004"});
    EXPECT_EQ(lookups.last().state, FakeLookupService::State::Cancelled);
}

TEST_F(PingTest, DestructionAfterTheCompletionWasPostedDropsIt)
{
    ping->StartLookup("host.invalid");
    recorder.onDone = [](uint16_t) { throw platform::Exception("must not run"); };
    // The service has already finished this lookup, so the destructor gets no granted cancel and
    // no 10004 event is due.
    lookups.releaseNext(0, twoAddresses); // queued for the notify object; cancel is refused
    ping.reset();
    // Qt discards the events still queued for an object when that object is destroyed, so nothing
    // is left to run the handler, which would throw.
    deliver();
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(PingTest, AHandlerThatThrowsDuringDestructionIsReported)
{
    ping->StartLookup("host.invalid");
    // An exception that escaped from the destructor would end the program, so the component must
    // catch it and show its text in a message box.
    recorder.onDone = [](uint16_t) { throw platform::Exception("late handler failed"); };
    ping.reset();
    EXPECT_EQ(dialogs.messages, QStringList{"late handler failed"});
}

} // namespace

// Family: a name's lookup asks for that family; an address of the other family ends
// the lookup at once; 0 is the page's own choice (IPv4 first) and the default.
TEST_F(PingTest, TheFamilyChoosesWhatALookupAsksForAndWhichAddressesPass)
{
    // Read through Qt's property system, which also proves that Family is declared as a property
    // and not just as a pair of methods.
    EXPECT_EQ(ping->property("Family").toInt(), 0);
    struct Row {
        int family;
        const char *host;
        int askedFamily;     // of the lookup the name starts; -1: no lookup
        std::string done;    // the completion at once, empty when none
        const char *result;
    };
    const Row rows[] = {
        {0, "both.invalid", AF_UNSPEC, "", ""},
        {4, "both.invalid", AF_INET, "", ""},
        {6, "both.invalid", AF_INET6, "", ""},
        {0, "198.18.0.7", -1, "done 0", "198.18.0.7"},
        {4, "198.18.0.7", -1, "done 0", "198.18.0.7"},
        {6, "198.18.0.7", -1, "done 10047", ""},
        {0, "2001:db8::7", -1, "done 0", "2001:db8::7"},
        {6, "2001:db8::7", -1, "done 0", "2001:db8::7"},
        {4, "2001:db8::7", -1, "done 10047", ""},
        {4, "::ffff:127.0.0.1", -1, "done 10047", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.family) + " " + row.host);
        recorder.lines.clear();
        // Requests pile up over the rows, so each row compares with the count at its own start.
        const std::size_t before = lookups.requests.size();
        // setProperty returns false when no such property is declared, so a misspelt name would
        // stop the test here.
        ASSERT_TRUE(ping->setProperty("Family", row.family));
        ping->StartLookup(QString::fromLatin1(row.host));
        if (row.askedFamily >= 0) {
            ASSERT_EQ(lookups.requests.size(), before + 1);
            EXPECT_EQ(lookups.last().family, row.askedFamily);
            // Starting a name silently replaces the lookup that the previous row left pending; no
            // cancel event may appear in the list.
            EXPECT_TRUE(recorder.lines.empty());
        } else {
            EXPECT_EQ(lookups.requests.size(), before);
            EXPECT_EQ(recorder.lines, Lines{row.done});
        }
        EXPECT_EQ(ping->LookupResult(), QString::fromLatin1(row.result));
    }
    for (const int bad : {-1, 1, 5, 46}) {
        SCOPED_TRACE(bad);
        // The setter accepts any number, and the check comes when a lookup starts. It applies to
        // numeric text too, which would otherwise complete without asking the service.
        ping->SetFamily(bad);
        EXPECT_THROW(ping->StartLookup("both.invalid"), platform::ERangeError);
        EXPECT_THROW(ping->StartLookup("127.0.0.1"), platform::ERangeError);
    }
}
