// The real lookup service with a resolver that answers after 200 ms: 100 lookups
// started and cancelled in a row while a 1 ms timer ticks on the UI thread. Prints
// the peak number of resolver threads and the largest gap between ticks, next to
// the same gap measured over an idle stretch of this run. Then how long a name from
// /etc/hosts waits for its answer behind lookups that were cancelled while a resolver
// that takes 2 s held them, against the same lookup alone.
#include "network/lookup.h"
#include "system/messages.h"
#include "stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kDone = 1026;
constexpr int kLookups = 100;

class Receiver : public QObject {
public:
    int completions = 0;
    platform::TaskHandle last = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != platform::privateMessageEventType())
            return QObject::event(e);
        ++completions;
        last = platform::TaskHandle(static_cast<platform::WindowMessage *>(e)->wParam());
        return true;
    }
};

// Largest gap between ticks of a 1 ms timer while it runs.
class TickWatch {
public:
    TickWatch()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0 && now - last_ > maxGap_)
                maxGap_ = now - last_;
            last_ = now;
        });
        clock_.start();
    }
    void start()
    {
        last_ = -1;
        maxGap_ = 0;
        timer_.start();
    }
    double stop()
    {
        timer_.stop();
        return double(maxGap_) / 1e6;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 maxGap_ = 0;
};

// Milliseconds from starting a lookup of localhost to its completion.
double localhostMs(Receiver &receiver, char *buffer)
{
    QElapsedTimer clock;
    clock.start();
    const platform::TaskHandle task = platform::WSAAsyncGetHostByName(&receiver, kDone, "localhost", buffer, 1025);
    while (task != 0 && receiver.last != task && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return double(clock.nsecsElapsed()) / 1e6;
}

using bench::median;

void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::SystemLookupService &service = platform::systemLookupService();
    std::atomic<int> resolves = 0;
    service.setResolveFunction([&resolves](const std::string &name, platform::HostEntry &entry) {
        ++resolves;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        entry.officialName = name;
        entry.addresses = {htonl(0x7F000001)};
        return 0;
    });

    Receiver receiver;
    struct alignas(hostent) Buffer {
        char bytes[1025];
    };
    static Buffer buffers[kLookups];
    TickWatch watch;

    watch.start();
    runFor(700);
    const double idleGap = watch.stop();

    int refused = 0;
    qint64 burstNs = 0;
    watch.start();
    QTimer::singleShot(50, [&] {
        QElapsedTimer burst;
        burst.start();
        for (int i = 0; i < kLookups; ++i) {
            const platform::TaskHandle task = platform::WSAAsyncGetHostByName(
                &receiver, kDone, "host" + std::to_string(i) + ".invalid", buffers[i].bytes, 1025);
            if (task == 0 || platform::WSACancelAsyncRequest(task) != 0)
                ++refused;
        }
        burstNs = burst.nsecsElapsed();
    });
    runFor(700);
    const double burstGap = watch.stop();

    std::printf("lookups started and cancelled: %d (refused: %d)\n", kLookups, refused);
    std::printf("burst ms: %.3f\n", double(burstNs) / 1e6);
    std::printf("resolver calls made: %d\n", resolves.load());
    std::printf("completions delivered: %d\n", receiver.completions);
    std::printf("peak resolver threads: %d (%d for wanted lookups, ceiling %d)\n", service.peakThreadCount(),
                service.maxThreads(), service.threadCeiling());
    std::printf("ui stall max ms, idle reference: %.3f\n", idleGap);
    service.setResolveFunction({});
    std::printf("ui stall max ms: %.3f\n", burstGap);
    const bool burstOk = refused == 0 && receiver.completions == 0;

    // Slow names hold the resolver 2 s; localhost goes to the system resolver (/etc/hosts).
    service.setResolveFunction([](const std::string &name, platform::HostEntry &entry) {
        if (name.rfind("slow", 0) != 0)
            return platform::ResolveHost(name, entry);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return int(platform::WSATRY_AGAIN);
    });
    constexpr int kRounds = 3;
    const int cancelled = 2 * service.maxThreads();
    std::vector<double> alone, behind;
    for (int round = 0; round < kRounds; ++round)
        alone.push_back(localhostMs(receiver, buffers[0].bytes));
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < cancelled; ++i) {
            const platform::TaskHandle task = platform::WSAAsyncGetHostByName(
                &receiver, kDone, "slow" + std::to_string(i), buffers[1 + i].bytes, 1025);
            if (i < service.maxThreads())
                runFor(5); // into the resolver before it is given up
            if (task == 0 || platform::WSACancelAsyncRequest(task) != 0)
                ++refused;
        }
        behind.push_back(localhostMs(receiver, buffers[0].bytes));
    }
    const double wait = median(behind) - median(alone);
    std::printf("localhost lookup ms, median of %d: %.3f alone, %.3f behind %d cancelled slow lookups each\n", kRounds,
                median(alone), median(behind), cancelled);
    std::printf("peak resolver threads, all runs: %d (ceiling %d)\n", service.peakThreadCount(), service.threadCeiling());
    service.setResolveFunction({});
    std::printf("lookup wait behind cancelled ms: %.3f\n", std::max(0.0, wait));
    return burstOk && refused == 0 ? 0 : 1;
}
