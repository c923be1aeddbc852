// The real lookup service behind a name server that never answers (dead_resolver.sh):
// lookups cancelled inside getaddrinfo hold nothing back, and a name from /etc/hosts
// is answered while a wanted lookup still hangs.
#include "network/lookup.h"
#include "system/messages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>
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

TEST(DeadResolver, AHostsFileNameIsAnsweredWhileCancelledLookupsHang)
{
    SystemLookupService &service = systemLookupService(); // never destroyed: its threads may hang at exit
    Receiver receiver;
    static Buffer buffers[2 * 4 + 2];
    // One lookup stays wanted, as a witness that the name server does not answer.
    const TaskHandle witness = WSAAsyncGetHostByName(&receiver, kDone, "witness.lintaro.test", buffers[0].bytes, 1025);
    ASSERT_NE(witness, 0u);
    std::vector<TaskHandle> cancelled;
    for (int i = 1; i <= 2 * service.maxThreads(); ++i) {
        const TaskHandle task = WSAAsyncGetHostByName(&receiver, kDone, "slow" + std::to_string(i) + ".lintaro.test",
                                                      buffers[i].bytes, 1025);
        ASSERT_NE(task, 0u);
        cancelled.push_back(task);
    }
    // Let the pool take them into getaddrinfo, then give them up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (TaskHandle task : cancelled)
        ASSERT_EQ(WSACancelAsyncRequest(task), 0);

    const TaskHandle local = WSAAsyncGetHostByName(&receiver, kDone, "localhost", buffers[9].bytes, 1025);
    ASSERT_NE(local, 0u);
    QDeadlineTimer deadline(10000); // the name server would keep a lookup 30 s
    while (receiver.done.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(receiver.done, std::vector<TaskHandle>{local}) << "localhost waited behind cancelled lookups";
    QDeadlineTimer moment(300);
    while (!moment.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(receiver.done.size(), 1u) << "the witness got an answer: the name server is not dead";
    EXPECT_LE(service.threadCount(), service.threadCeiling());
}

} // namespace
