// The asynchronous lookup service: host entry packing, real lookups through the
// system resolver, cancellation and the bounded pool.
#include "network/lookup.h"
#include "fakes.h"
#include "hostent_buffer.h"
#include "system/messages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using testsupport::addressesOf;
using testsupport::Buffer;

namespace {

// Receiver records a completion only if it carries this message number, so each request in these
// tests passes it.
constexpr uint32_t kDone = 1026;

// One delivered completion. The task handle comes from wParam; lParam packs the error and the
// buffer length, which WSAGETASYNCERROR and WSAGETASYNCBUFLEN take apart.
struct Completion {
    TaskHandle task;
    int32_t lParam;
};

// Plays the window that a lookup reports to. Completions reach it as events on the thread it lives
// on, the test's own, so done needs no lock but grows only while that thread handles events.
class Receiver : public QObject {
public:
    std::vector<Completion> done;

protected:
    bool event(QEvent *e) override
    {
        // This test has to come before the cast below, which is valid only for events of the
        // private message type.
        if (e->type() != privateMessageEventType())
            return QObject::event(e);
        const auto *m = static_cast<WindowMessage *>(e);
        if (m->message() == kDone)
            done.push_back({TaskHandle(m->wParam()), m->lParam()});
        // A private message with another number counts as handled too, but leaves no trace in
        // done.
        return true;
    }
};


using testsupport::waitFor;

// Runs everything posted so far, so a test can see that nothing more arrived.
void drainEvents()
{
    // Several rounds, because handling one event can post another.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A resolve function that holds every call until the test opens it; names that
// begin with "fast" are answered at once and not counted.
class Gate {
public:
    // Stands in for the system resolver and runs on whichever thread the service calls it from. It
    // gives one loopback address and 0, or WSANO_DATA for a held name that contains "fail".
    int resolve(const std::string &name, HostEntry &entry, int family)
    {
        // rfind with position 0 can match only at the start, so "fast" and "fast1" pass and
        // "breakfast" does not. This path takes no lock, which is why lastFastFamily is atomic.
        if (name.rfind("fast", 0) == 0) {
            lastFastFamily = family;
            entry.officialName = name;
            entry.addresses = {htonl(0x7F000001)};
            return 0;
        }
        std::unique_lock guard(lock_);
        ++entered_;
        changed_.notify_all();
        // The wait gives up lock_ while it sleeps, so further calls can enter and the test can
        // read the counts. Once the gate is open, the predicate lets a call straight through.
        changed_.wait(guard, [this] { return open_; });
        // Counted before the name is judged, so failing lookups count as well. The lock is held
        // until the function returns, so awaitReturned wakes with the entry already filled, though
        // the service may not have dealt with the result yet.
        ++returned_;
        changed_.notify_all();
        if (name.find("fail") != std::string::npos)
            return WSANO_DATA;
        entry.officialName = name;
        entry.addresses = {htonl(0x7F000001)};
        return 0;
    }
    ResolveFunction function()
    {
        // The function keeps a pointer to this gate, so the gate must outlive every call the
        // service makes.
        return [this](const std::string &n, HostEntry &e, int family) { return resolve(n, e, family); };
    }
    void open()
    {
        std::lock_guard guard(lock_);
        // There is no way back to closed; opening twice is harmless, which the fixture's
        // destructor relies on.
        open_ = true;
        changed_.notify_all();
    }
    void awaitEntered(int n)
    {
        std::unique_lock guard(lock_);
        // At least n, not exactly n: more calls may have entered before this thread wakes.
        changed_.wait(guard, [&] { return entered_ >= n; });
    }
    void awaitReturned(int n)
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return returned_ >= n; });
    }
    int entered()
    {
        std::lock_guard guard(lock_);
        return entered_;
    }

    // Starts at -1 because AF_UNSPEC is 0; a start value of 0 would look like a lookup that had
    // already passed AF_UNSPEC.
    std::atomic<int> lastFastFamily = -1;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
    int returned_ = 0;
};

// A private service with a gated resolver, installed for the test's scope.
class LookupServiceTest : public ::testing::Test {
protected:
    // The first number is the size of the pool, the second the most threads allowed in all,
    // counting those still held by cancelled lookups. The gate must be declared before service, as
    // its function is handed over here.
    explicit LookupServiceTest(int threads = 2, int ceiling = 32) : service(threads, ceiling, gate.function()) {}
    // Runs before the members are destroyed. A worker still held in the gate could not return
    // otherwise.
    ~LookupServiceTest() override { gate.open(); }
    // One lookup per buffer, named prefix0, prefix1, ..., in order.
    template <std::size_t N>
    void startEach(const std::string &prefix, Buffer (&buffers)[N], TaskHandle (&tasks)[N])
    {
        for (std::size_t i = 0; i < N; ++i) {
            tasks[i] = WSAAsyncGetHostByName(&receiver, kDone, prefix + std::to_string(i), buffers[i].data(), 1025);
            // A failed assertion leaves only this helper, so callers wrap the call in
            // ASSERT_NO_FATAL_FAILURE to stop as well.
            ASSERT_NE(tasks[i], 0u) << i;
        }
    }
    Gate gate;
    SystemLookupService service;
    // Declared after service, and so destroyed before the service it refers to.
    ScopedService<LookupService> installed{lookupSeam(), service};
    Receiver receiver;
};

} // namespace

// The system resolver itself: /etc/hosts answers, and the suite's private network
// namespace makes any DNS query fail at once.
TEST(SystemLookup, ResolvesThroughTheSystemResolverAfterTheCallReturns)
{
    struct Row {
        std::string name;
        bool found;
    };
    // The length 18 is 9 for "localhost", 1 for the NUL and 8 for ".invalid". Without it the
    // string would end at the NUL and the row would test plain localhost.
    const Row rows[] = {
        {"localhost", true},
        {"no-such-host.invalid", false},
        // Cut at its NUL this would be "localhost"; it must fail as a whole.
        {std::string("localhost\0.invalid", 18), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Receiver receiver;
        Buffer buffer;
        const TaskHandle task = WSAAsyncGetHostByName(&receiver, kDone, row.name, buffer.data(), 1025);
        ASSERT_NE(task, 0u);
        // No event has been handled since the call, so an entry here would mean the completion was
        // delivered directly.
        EXPECT_TRUE(receiver.done.empty()) << "completed inside the call";
        ASSERT_TRUE(waitFor([&] { return !receiver.done.empty(); }, 20000));
        // Gives a second completion for the same task the chance to show up before the count is
        // taken.
        drainEvents();
        ASSERT_EQ(receiver.done.size(), 1u);
        EXPECT_EQ(receiver.done[0].task, task);
        const uint16_t error = WSAGETASYNCERROR(receiver.done[0].lParam);
        if (row.found) {
            ASSERT_EQ(error, 0);
            const std::vector<uint32_t> got = addressesOf(buffer.data());
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got[0] >> 24, 127u) << "localhost is a loopback address";
            // The name, the lists and the addresses are packed behind the structure, so the length
            // must exceed it.
            EXPECT_GT(WSAGETASYNCBUFLEN(receiver.done[0].lParam), sizeof(hostent));
        } else {
            EXPECT_NE(error, 0);
            EXPECT_TRUE(buffer.untouched());
        }
        // A delivered task is still recognised, so cancelling it gives WSAEALREADY and not the
        // WSAEINVAL of an unknown handle.
        EXPECT_EQ(WSACancelAsyncRequest(task), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
    }
}

TEST_F(LookupServiceTest, StartRefusesWhatItCannotServe)
{
    Buffer buffer;
    struct Row {
        const char *what;
        QObject *window;
        char *buffer;
        int length;
        int error;
    };
    // Each row breaks one condition. The misaligned one still offers 1000 bytes, so a lack of room
    // cannot be the reason for its refusal.
    const Row rows[] = {
        {"no window", nullptr, buffer.data(), 1025, WSAEINVAL},
        {"no buffer", &receiver, nullptr, 1025, WSAEFAULT},
        {"no length", &receiver, buffer.data(), 0, WSAEFAULT},
        {"misaligned buffer", &receiver, buffer.data() + 1, 1000, WSAEFAULT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Three rows expect the same WSAEFAULT; without the reset, the error of one row could
        // satisfy the next.
        WSASetLastError(0);
        EXPECT_EQ(WSAAsyncGetHostByName(row.window, kDone, "localhost", row.buffer, row.length), 0u);
        EXPECT_EQ(WSAGetLastError(), row.error);
    }
    EXPECT_EQ(gate.entered(), 0);
    EXPECT_TRUE(buffer.untouched());
}

TEST_F(LookupServiceTest, ACancelledLookupNeverCompletesNorWritesTheBuffer)
{
    // Two threads: the first two lookups resolve, the third waits in the queue.
    Buffer buffers[3];
    TaskHandle tasks[3];
    ASSERT_NO_FATAL_FAILURE(startEach("host", buffers, tasks));
    // Fixes the state the cancels below depend on: host0 and host1 are inside the resolver and
    // host2 is queued.
    gate.awaitEntered(2);
    // The queued one first: cancelling a running one frees its place, and a new thread
    // would take the queued one into the resolver.
    EXPECT_EQ(WSACancelAsyncRequest(tasks[2]), 0) << "while queued";
    EXPECT_EQ(WSACancelAsyncRequest(tasks[2]), SOCKET_ERROR) << "twice";
    EXPECT_EQ(WSACancelAsyncRequest(tasks[0]), 0) << "while resolving";
    gate.open();
    // Both calls must be back, the cancelled host0 included, before its silence means anything.
    gate.awaitReturned(2);
    ASSERT_TRUE(waitFor([&] { return !receiver.done.empty(); }));
    drainEvents();
    ASSERT_EQ(receiver.done.size(), 1u);
    EXPECT_EQ(receiver.done[0].task, tasks[1]);
    EXPECT_EQ(WSAGETASYNCERROR(receiver.done[0].lParam), 0);
    EXPECT_TRUE(buffers[0].untouched());
    EXPECT_FALSE(buffers[1].untouched());
    EXPECT_TRUE(buffers[2].untouched());
    EXPECT_EQ(gate.entered(), 2) << "a cancelled queued lookup is not resolved";

    EXPECT_EQ(WSACancelAsyncRequest(tasks[1]), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEALREADY) << "refused once posted";
    EXPECT_EQ(WSACancelAsyncRequest(0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // The offset leads well past the three handles given out, so this one is unknown, not
    // finished.
    EXPECT_EQ(WSACancelAsyncRequest(tasks[2] + 1000), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL) << "never given out";
}

TEST_F(LookupServiceTest, ErrorsAndShortBuffersArriveInTheHighBits)
{
    gate.open();
    Buffer failBuffer, shortBuffer;
    const TaskHandle fail = WSAAsyncGetHostByName(&receiver, kDone, "fail", failBuffer.data(), 1025);
    // On a 64-bit system hostent takes 32 of the 40 bytes. The 8 left cannot even hold "short"
    // with its NUL (6) and one address (4).
    const TaskHandle small = WSAAsyncGetHostByName(&receiver, kDone, "short", shortBuffer.data(), 40);
    ASSERT_TRUE(fail && small);
    ASSERT_TRUE(waitFor([&] { return receiver.done.size() == 2; }));
    for (const Completion &c : receiver.done) {
        // Two workers may finish in either order, so completions are told apart by their handle.
        if (c.task == fail) {
            EXPECT_EQ(WSAGETASYNCERROR(c.lParam), WSANO_DATA);
        } else {
            EXPECT_EQ(WSAGETASYNCERROR(c.lParam), WSAENOBUFS);
            EXPECT_GT(WSAGETASYNCBUFLEN(c.lParam), 40) << "the length needed";
        }
    }
    EXPECT_TRUE(failBuffer.untouched());
    EXPECT_TRUE(shortBuffer.untouched());
}

// With a single worker, requests are finished one after another, which lets the completion of a
// later one prove that an earlier one is over.
class OneThreadTest : public LookupServiceTest {
protected:
    OneThreadTest() : LookupServiceTest(1) {}
};

TEST_F(OneThreadTest, ADestroyedReceiverGetsNothing)
{
    Buffer buffer, later;
    auto doomed = std::make_unique<Receiver>();
    ASSERT_NE(WSAAsyncGetHostByName(doomed.get(), kDone, "host", buffer.data(), 1025), 0u);
    gate.awaitEntered(1);
    // The lookup is inside the resolver at this moment, so the receiver vanishes between the start
    // and the result.
    doomed.reset();
    // One worker takes requests in order, so this one's completion means the first is done with.
    const TaskHandle next = WSAAsyncGetHostByName(&receiver, kDone, "next", later.data(), 1025);
    gate.open();
    ASSERT_TRUE(waitFor([&] { return !receiver.done.empty(); }));
    EXPECT_EQ(receiver.done[0].task, next);
    EXPECT_TRUE(buffer.untouched()) << "nothing written for a receiver that is gone";
}

TEST_F(LookupServiceTest, TheBlockingLookupGoesToTheSameResolverOnTheCallersThread)
{
    HostEntry entry;
    // The name must begin with "fast". The gate is shut and this call runs on the test's thread,
    // so a held name would block the one thread that could open it.
    EXPECT_EQ(ResolveHostBlocking("fast1", entry), 0);
    EXPECT_EQ(entry.officialName, "fast1");
    EXPECT_EQ(gate.lastFastFamily, AF_UNSPEC);
    // Workers are started on demand, so a service that has served only blocking calls has none.
    EXPECT_EQ(service.threadCount(), 0) << "no worker was needed";
}

class BoundedPoolTest : public LookupServiceTest {
protected:
    BoundedPoolTest() : LookupServiceTest(3) {}
};

TEST_F(BoundedPoolTest, AThousandStartsAndCancelsUseAFewThreads)
{
    Buffer buffer;
    // Whether a cancel meets its lookup queued or already resolving depends on timing, and both
    // must succeed. The shut gate holds each lookup that got in, so threads pile up here, but not
    // beyond the ceiling.
    for (int i = 0; i < 1000; ++i) {
        const TaskHandle task = WSAAsyncGetHostByName(&receiver, kDone, "host", buffer.data(), 1025);
        ASSERT_NE(task, 0u);
        ASSERT_EQ(WSACancelAsyncRequest(task), 0);
    }
    EXPECT_LE(service.peakThreadCount(), service.threadCeiling());
    gate.open();
    // Let lookups that were already running return; they must post nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drainEvents();
    EXPECT_TRUE(receiver.done.empty());
    EXPECT_TRUE(buffer.untouched());
    // A held thread enters the gate once. By the time the gate opens, every queued lookup has been
    // cancelled, so no thread finds a second one to resolve.
    EXPECT_LE(gate.entered(), service.threadCeiling()) << "only lookups already running were resolved";
}

TEST_F(LookupServiceTest, ANewLookupNeverWaitsBehindCancelledOnes)
{
    // Both threads of the pool hang in the resolver, two more lookups wait; all four are cancelled.
    Buffer slow[4];
    TaskHandle tasks[4];
    ASSERT_NO_FATAL_FAILURE(startEach("slow", slow, tasks));
    gate.awaitEntered(2);
    for (int i = 3; i >= 0; --i) // the waiting ones first, so no thread takes them up
        ASSERT_EQ(WSACancelAsyncRequest(tasks[i]), 0);

    Buffer buffer;
    // A "fast" name passes the shut gate, so all this lookup needs in order to finish is a thread.
    const TaskHandle task = WSAAsyncGetHostByName(&receiver, kDone, "fast", buffer.data(), 1025);
    ASSERT_TRUE(waitFor([&] { return !receiver.done.empty(); }, 3000)) << "waited behind cancelled lookups";
    drainEvents();
    ASSERT_EQ(receiver.done.size(), 1u);
    EXPECT_EQ(receiver.done[0].task, task);
    EXPECT_EQ(WSAGETASYNCERROR(receiver.done[0].lParam), 0);
    EXPECT_EQ(gate.entered(), 2) << "cancelled queued lookups are never resolved";
    // The count goes past the pool size of 2 because a thread held by a cancelled lookup no longer
    // takes up a place in the pool.
    EXPECT_EQ(service.threadCount(), 3) << "two held by the resolver, one for the new lookup";
    for (const Buffer &b : slow)
        EXPECT_TRUE(b.untouched());
}

TEST_F(LookupServiceTest, TheFamilyReachesTheResolver)
{
    // AF_UNSPEC comes last and is requested by leaving the argument out. The gate then still holds
    // AF_INET, so the default has to arrive for the comparison to succeed.
    for (const int family : {AF_INET6, AF_INET, AF_UNSPEC}) {
        SCOPED_TRACE(family);
        receiver.done.clear();
        Buffer buffer;
        const TaskHandle task = family == AF_UNSPEC
                                    ? WSAAsyncGetHostByName(&receiver, kDone, "fast", buffer.data(), 1025)
                                    : WSAAsyncGetHostByName(&receiver, kDone, "fast", buffer.data(), 1025, family);
        ASSERT_NE(task, 0u);
        ASSERT_TRUE(waitFor([&] { return !receiver.done.empty(); }));
        EXPECT_EQ(gate.lastFastFamily, family);
    }
}

class CeilingTest : public LookupServiceTest {
protected:
    // A pool of 2 under a ceiling of 4 leaves room for two more threads while cancelled lookups
    // hold some.
    CeilingTest() : LookupServiceTest(2, 4) {}
};

TEST_F(CeilingTest, CancelledLookupsHoldNoMoreThreadsThanTheCeiling)
{
    // 100 times the pool, each cancelled once it is inside the resolver where it can be.
    Buffer buffer;
    for (int i = 0; i < 200; ++i) {
        const TaskHandle task = WSAAsyncGetHostByName(&receiver, kDone, "slow", buffer.data(), 1025);
        ASSERT_NE(task, 0u);
        // Lookups 0 to 3 each get a thread, since cancelling the one before frees its place. From
        // the fifth on, all 4 threads are held, so waiting for entry would hang; those are
        // cancelled in the queue.
        if (i < service.threadCeiling())
            gate.awaitEntered(i + 1);
        ASSERT_EQ(WSACancelAsyncRequest(task), 0);
    }
    EXPECT_EQ(gate.entered(), service.threadCeiling());
    EXPECT_EQ(service.peakThreadCount(), service.threadCeiling());

    // At the ceiling a new lookup waits for the first thread back from the resolver.
    Buffer fast;
    const TaskHandle task = WSAAsyncGetHostByName(&receiver, kDone, "fast", fast.data(), 1025);
    ASSERT_NE(task, 0u);
    // The name would be answered at once by any free thread, so a silent pause shows that none was
    // available.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drainEvents();
    EXPECT_TRUE(receiver.done.empty());
    gate.open();
    ASSERT_TRUE(waitFor([&] { return !receiver.done.empty(); }));
    drainEvents();
    ASSERT_EQ(receiver.done.size(), 1u);
    EXPECT_EQ(receiver.done[0].task, task);
    EXPECT_TRUE(buffer.untouched());
    // The count must fall from 4 to at most 2. It is polled because surplus threads may end after
    // the completion has arrived.
    ASSERT_TRUE(waitFor([&] { return service.threadCount() <= service.maxThreads(); }))
        << "threads back from cancelled lookups leave a full pool";
    EXPECT_EQ(service.peakThreadCount(), service.threadCeiling());
}
