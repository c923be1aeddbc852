// The asynchronous lookup service: host entry packing, real lookups through the
// system resolver, cancellation and the bounded pool.
#include "network/lookup.h"
#include "fakes.h"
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

namespace {

constexpr uint32_t kDone = 1026;
constexpr unsigned char kMarker = 0xAB;

struct Completion {
    TaskHandle task;
    int32_t lParam;
};

class Receiver : public QObject {
public:
    std::vector<Completion> done;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != privateMessageEventType())
            return QObject::event(e);
        const auto *m = static_cast<WindowMessage *>(e);
        if (m->message() == kDone)
            done.push_back({TaskHandle(m->wParam()), m->lParam()});
        return true;
    }
};

struct alignas(hostent) Buffer {
    Buffer() { std::memset(bytes, kMarker, sizeof bytes); }
    [[nodiscard]] bool untouched() const
    {
        for (unsigned char b : bytes)
            if (b != kMarker)
                return false;
        return true;
    }
    char *data() { return reinterpret_cast<char *>(bytes); }
    unsigned char bytes[1025];
};

using testsupport::waitFor;

// Runs everything posted so far, so a test can see that nothing more arrived.
void drainEvents()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

std::vector<uint32_t> addressesOf(const char *buffer)
{
    hostent h;
    std::memcpy(&h, buffer, sizeof h);
    std::vector<uint32_t> out;
    for (char **p = h.h_addr_list; *p; ++p) {
        uint32_t a;
        std::memcpy(&a, *p, 4);
        out.push_back(ntohl(a));
    }
    return out;
}

// A resolve function that holds every call until the test opens it; names that
// begin with "fast" are answered at once and not counted.
class Gate {
public:
    int resolve(const std::string &name, HostEntry &entry)
    {
        if (name.rfind("fast", 0) == 0) {
            entry.officialName = name;
            entry.addresses = {htonl(0x7F000001)};
            return 0;
        }
        std::unique_lock guard(lock_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(guard, [this] { return open_; });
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
        return [this](const std::string &n, HostEntry &e) { return resolve(n, e); };
    }
    void open()
    {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    void awaitEntered(int n)
    {
        std::unique_lock guard(lock_);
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
    explicit LookupServiceTest(int threads = 2, int ceiling = 32) : service(threads, ceiling)
    {
        service.setResolveFunction(gate.function());
        setLookupService(&service);
    }
    ~LookupServiceTest() override
    {
        setLookupService(nullptr);
        gate.open();
    }
    Gate gate;
    SystemLookupService service;
    Receiver receiver;
};

} // namespace

TEST(PackHostEntry, KeepsAsManyAddressesAsFitAndAlwaysTheFirst)
{
    struct Row {
        const char *what;
        int addressCount;
        std::size_t nameLength;
        int length; // < 0: the exact room for one address, plus this + 1
        int error;
        int kept; // -1: fewer than given, but at least one
    };
    const Row rows[] = {
        {"one address", 1, 9, 1025, 0, 1},
        {"no address", 0, 9, 1025, 0, 0},
        {"many addresses", 300, 9, 1025, 0, -1},
        {"long name, many addresses", 300, 255, 1025, 0, -1},
        {"exact room for one", 5, 9, -1, 0, 1},
        {"one byte short of one", 5, 9, -2, WSAENOBUFS, 0},
        {"tiny buffer", 1, 9, 8, WSAENOBUFS, 0},
    };
    const std::size_t oneAddress = sizeof(hostent) + 3 * sizeof(char *) + 4;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        HostEntry entry;
        entry.officialName = std::string(row.nameLength, 'n');
        for (int i = 0; i < row.addressCount; ++i)
            entry.addresses.push_back(htonl(0x7F000001u + uint32_t(i)));
        const int length = row.length >= 0 ? row.length : int(oneAddress + row.nameLength + 1) + row.length + 1;
        Buffer buffer;
        int bytes = -1;
        ASSERT_EQ(PackHostEntry(entry, buffer.data(), length, bytes), row.error);
        if (row.error) {
            EXPECT_GT(bytes, length) << "the length needed is reported";
            EXPECT_TRUE(buffer.untouched());
            continue;
        }
        ASSERT_LE(bytes, length);
        for (int i = bytes; i < 1025; ++i)
            ASSERT_EQ(buffer.bytes[i], kMarker) << "written past the entry at " << i;

        hostent h;
        std::memcpy(&h, buffer.data(), sizeof h);
        const char *begin = buffer.data();
        const char *end = begin + bytes;
        auto inside = [&](const void *p) { return p >= begin && p < end; };
        EXPECT_EQ(h.h_addrtype, AF_INET);
        EXPECT_EQ(h.h_length, 4);
        ASSERT_TRUE(inside(h.h_name) && inside(h.h_aliases) && inside(h.h_addr_list));
        EXPECT_EQ(std::string(h.h_name), entry.officialName);
        EXPECT_EQ(h.h_aliases[0], nullptr);
        const std::vector<uint32_t> got = addressesOf(buffer.data());
        for (char **p = h.h_addr_list; *p; ++p)
            EXPECT_TRUE(inside(*p));
        if (row.kept >= 0) {
            EXPECT_EQ(int(got.size()), row.kept);
        } else {
            EXPECT_GE(got.size(), 1u);
            EXPECT_LT(int(got.size()), row.addressCount);
            // Nothing more would have fitted.
            EXPECT_GT(std::size_t(bytes) + sizeof(char *) + 4, std::size_t(length));
        }
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], 0x7F000001u + i) << "address " << i;
    }
}

TEST(PackHostEntry, AnEntryWithoutIpv4AddressesCarriesItsIpv6Ones)
{
    HostEntry entry{"v6.test", {}, {in6addr_loopback, in6addr_any}};
    Buffer buffer;
    int bytes = 0;
    ASSERT_EQ(PackHostEntry(entry, buffer.data(), 1025, bytes), 0);
    hostent h;
    std::memcpy(&h, buffer.data(), sizeof h);
    EXPECT_EQ(h.h_addrtype, AF_INET6);
    EXPECT_EQ(h.h_length, 16);
    EXPECT_STREQ(h.h_name, "v6.test");
    ASSERT_NE(h.h_addr_list[0], nullptr);
    ASSERT_NE(h.h_addr_list[1], nullptr);
    EXPECT_EQ(h.h_addr_list[2], nullptr);
    EXPECT_EQ(std::memcmp(h.h_addr_list[0], &in6addr_loopback, 16), 0);
    EXPECT_EQ(std::memcmp(h.h_addr_list[1], &in6addr_any, 16), 0);
    for (int i = bytes; i < 1025; ++i)
        ASSERT_EQ(buffer.bytes[i], kMarker) << "written past the entry at " << i;

    entry.addresses = {htonl(0x7F000001)};
    Buffer both;
    ASSERT_EQ(PackHostEntry(entry, both.data(), 1025, bytes), 0);
    std::memcpy(&h, both.data(), sizeof h);
    EXPECT_EQ(h.h_addrtype, AF_INET) << "IPv4 addresses win";
    EXPECT_EQ(addressesOf(both.data()), std::vector<uint32_t>{0x7F000001u});

    // Room for the first IPv6 address only.
    HostEntry many{"v6.test", {}, std::vector<in6_addr>(100, in6addr_loopback)};
    Buffer small;
    ASSERT_EQ(PackHostEntry(many, small.data(), 100, bytes), 0);
    std::memcpy(&h, small.data(), sizeof h);
    EXPECT_NE(h.h_addr_list[0], nullptr);
    EXPECT_EQ(h.h_addr_list[1], nullptr);
    EXPECT_LE(bytes, 100);
}

TEST(PackHostEntry, RefusesAMisalignedBuffer)
{
    Buffer buffer;
    int bytes = 0;
    EXPECT_EQ(PackHostEntry({"localhost", {htonl(0x7F000001)}}, buffer.data() + 1, 1000, bytes), WSAEFAULT);
    EXPECT_TRUE(buffer.untouched());
}

// The system resolver itself: /etc/hosts answers, and the suite's private network
// namespace makes any DNS query fail at once.
TEST(SystemLookup, ResolvesThroughTheSystemResolverAfterTheCallReturns)
{
    struct Row {
        std::string name;
        bool found;
    };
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
        EXPECT_TRUE(receiver.done.empty()) << "completed inside the call";
        ASSERT_TRUE(waitFor([&] { return !receiver.done.empty(); }, 20000));
        drainEvents();
        ASSERT_EQ(receiver.done.size(), 1u);
        EXPECT_EQ(receiver.done[0].task, task);
        const uint16_t error = WSAGETASYNCERROR(receiver.done[0].lParam);
        if (row.found) {
            ASSERT_EQ(error, 0);
            const std::vector<uint32_t> got = addressesOf(buffer.data());
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got[0] >> 24, 127u) << "localhost is a loopback address";
            EXPECT_GT(WSAGETASYNCBUFLEN(receiver.done[0].lParam), sizeof(hostent));
        } else {
            EXPECT_NE(error, 0);
            EXPECT_TRUE(buffer.untouched());
        }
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
    const Row rows[] = {
        {"no window", nullptr, buffer.data(), 1025, WSAEINVAL},
        {"no buffer", &receiver, nullptr, 1025, WSAEFAULT},
        {"no length", &receiver, buffer.data(), 0, WSAEFAULT},
        {"misaligned buffer", &receiver, buffer.data() + 1, 1000, WSAEFAULT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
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
    for (int i = 0; i < 3; ++i) {
        tasks[i] = WSAAsyncGetHostByName(&receiver, kDone, "host" + std::to_string(i), buffers[i].data(), 1025);
        ASSERT_NE(tasks[i], 0u);
    }
    gate.awaitEntered(2);
    EXPECT_EQ(WSACancelAsyncRequest(tasks[0]), 0) << "while resolving";
    EXPECT_EQ(WSACancelAsyncRequest(tasks[2]), 0) << "while queued";
    EXPECT_EQ(WSACancelAsyncRequest(tasks[2]), SOCKET_ERROR) << "twice";
    gate.open();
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
    EXPECT_EQ(WSACancelAsyncRequest(tasks[2] + 1000), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL) << "never given out";
}

TEST_F(LookupServiceTest, ErrorsAndShortBuffersArriveInTheHighBits)
{
    gate.open();
    Buffer failBuffer, shortBuffer;
    const TaskHandle fail = WSAAsyncGetHostByName(&receiver, kDone, "fail", failBuffer.data(), 1025);
    const TaskHandle small = WSAAsyncGetHostByName(&receiver, kDone, "short", shortBuffer.data(), 40);
    ASSERT_TRUE(fail && small);
    ASSERT_TRUE(waitFor([&] { return receiver.done.size() == 2; }));
    for (const Completion &c : receiver.done) {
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
    doomed.reset();
    // One worker takes requests in order, so this one's completion means the first is done with.
    const TaskHandle next = WSAAsyncGetHostByName(&receiver, kDone, "next", later.data(), 1025);
    gate.open();
    ASSERT_TRUE(waitFor([&] { return !receiver.done.empty(); }));
    EXPECT_EQ(receiver.done[0].task, next);
    EXPECT_TRUE(buffer.untouched()) << "nothing written for a receiver that is gone";
}

TEST_F(LookupServiceTest, SwappingTheResolverWaitsForCallsStillRunningIt)
{
    Buffer buffer;
    ASSERT_NE(WSAAsyncGetHostByName(&receiver, kDone, "host", buffer.data(), 1025), 0u);
    gate.awaitEntered(1);
    std::atomic<bool> swapped = false;
    std::thread swapper([&] {
        service.setResolveFunction({});
        swapped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(swapped) << "returned while a worker still ran the old function";
    gate.open();
    swapper.join();
    EXPECT_TRUE(swapped);
}

class BoundedPoolTest : public LookupServiceTest {
protected:
    BoundedPoolTest() : LookupServiceTest(3) {}
};

TEST_F(BoundedPoolTest, AThousandStartsAndCancelsUseAFewThreads)
{
    Buffer buffer;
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
    EXPECT_LE(gate.entered(), service.threadCeiling()) << "only lookups already running were resolved";
}

TEST_F(LookupServiceTest, ANewLookupNeverWaitsBehindCancelledOnes)
{
    // Both threads of the pool hang in the resolver, two more lookups wait; all four are cancelled.
    Buffer slow[4];
    TaskHandle tasks[4];
    for (int i = 0; i < 4; ++i) {
        tasks[i] = WSAAsyncGetHostByName(&receiver, kDone, "slow" + std::to_string(i), slow[i].data(), 1025);
        ASSERT_NE(tasks[i], 0u);
    }
    gate.awaitEntered(2);
    for (int i = 3; i >= 0; --i) // the waiting ones first, so no thread takes them up
        ASSERT_EQ(WSACancelAsyncRequest(tasks[i]), 0);

    Buffer buffer;
    const TaskHandle task = WSAAsyncGetHostByName(&receiver, kDone, "fast", buffer.data(), 1025);
    ASSERT_TRUE(waitFor([&] { return !receiver.done.empty(); }, 3000)) << "waited behind cancelled lookups";
    drainEvents();
    ASSERT_EQ(receiver.done.size(), 1u);
    EXPECT_EQ(receiver.done[0].task, task);
    EXPECT_EQ(WSAGETASYNCERROR(receiver.done[0].lParam), 0);
    EXPECT_EQ(gate.entered(), 2) << "cancelled queued lookups are never resolved";
    EXPECT_EQ(service.threadCount(), 3) << "two held by the resolver, one for the new lookup";
    for (const Buffer &b : slow)
        EXPECT_TRUE(b.untouched());
}

class CeilingTest : public LookupServiceTest {
protected:
    CeilingTest() : LookupServiceTest(2, 4) {}
};

TEST_F(CeilingTest, CancelledLookupsHoldNoMoreThreadsThanTheCeiling)
{
    // 100 times the pool, each cancelled once it is inside the resolver where it can be.
    Buffer buffer;
    for (int i = 0; i < 200; ++i) {
        const TaskHandle task = WSAAsyncGetHostByName(&receiver, kDone, "slow", buffer.data(), 1025);
        ASSERT_NE(task, 0u);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drainEvents();
    EXPECT_TRUE(receiver.done.empty());
    gate.open();
    ASSERT_TRUE(waitFor([&] { return !receiver.done.empty(); }));
    drainEvents();
    ASSERT_EQ(receiver.done.size(), 1u);
    EXPECT_EQ(receiver.done[0].task, task);
    EXPECT_TRUE(buffer.untouched());
    ASSERT_TRUE(waitFor([&] { return service.threadCount() <= service.maxThreads(); }))
        << "threads back from cancelled lookups leave a full pool";
    EXPECT_EQ(service.peakThreadCount(), service.threadCeiling());
}
