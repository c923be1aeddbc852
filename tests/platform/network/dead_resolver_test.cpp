// The real lookup service behind a name server that never answers (dead_resolver.sh):
// 256 lookups cancelled inside getaddrinfo hold nothing back, and a name from the
// hosts file is answered while a wanted lookup still hangs.
#include "network/lookup.h"
#include "system/messages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

constexpr uint32_t kDone = 1026;

class Receiver : public QObject {
public:
    std::vector<TaskHandle> done;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != privateMessageEventType())
            return QObject::event(e);
        done.push_back(TaskHandle(static_cast<WindowMessage *>(e)->wParam()));
        return true;
    }
};

struct alignas(hostent) Buffer {
    char bytes[1025];
};

TEST(DeadResolver, AHostsFileNameIsAnsweredWhile256CancelledLookupsHang)
{
    constexpr int kStuck = 256;
    SystemLookupService &service = systemLookupService(); // never destroyed: its threads may hang at exit
    Receiver receiver;
    static Buffer buffers[kStuck + 2];
    // One lookup stays wanted, as a witness that the name server does not answer.
    const TaskHandle witness = WSAAsyncGetHostByName(&receiver, kDone, "witness.lintaro.test", buffers[0].bytes, 1025);
    ASSERT_NE(witness, 0u);
    for (int i = 1; i <= kStuck; ++i) {
        const TaskHandle task = WSAAsyncGetHostByName(&receiver, kDone, "stuck" + std::to_string(i) + ".lintaro.test",
                                                      buffers[i].bytes, 1025);
        ASSERT_NE(task, 0u);
        // Given up once a thread has taken it into getaddrinfo, where it stays.
        QDeadlineTimer taken(5000);
        while (service.queuedCount() > 0 && !taken.hasExpired())
            std::this_thread::yield();
        ASSERT_EQ(WSACancelAsyncRequest(task), 0);
    }
    ASSERT_EQ(service.stuckThreadCount(), kStuck);

    const TaskHandle local =
        WSAAsyncGetHostByName(&receiver, kDone, "hosts-file.lintaro.test", buffers[kStuck + 1].bytes, 1025);
    ASSERT_NE(local, 0u);
    QDeadlineTimer deadline(10000); // the name server would keep a lookup 30 s
    while (receiver.done.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(receiver.done, std::vector<TaskHandle>{local}) << "the hosts file's name waited behind cancelled lookups";
    EXPECT_STREQ(reinterpret_cast<hostent *>(buffers[kStuck + 1].bytes)->h_name, "hosts-file.lintaro.test");
    QDeadlineTimer moment(300);
    while (!moment.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(receiver.done.size(), 1u) << "the witness got an answer: the name server is not dead";
    EXPECT_EQ(service.stuckThreadCount(), kStuck);
    EXPECT_LE(service.threadCount(), service.threadCeiling());
}

} // namespace
