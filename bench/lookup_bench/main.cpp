// The real lookup service with a resolver that answers after 200 ms: 100 lookups
// started and cancelled in a row while a 1 ms timer ticks on the UI thread. Prints
// the peak number of resolver threads and the largest gap between ticks, next to
// the same gap measured over an idle stretch of this run. Then, with the system's
// resolver and a name server that never answers (dead_resolver.sh, a namespace of its
// own, entered by running this program again inside it): how long a name from the
// hosts file waits for its answer behind 64 and then 256 lookups cancelled while
// getaddrinfo held them, against the same lookup before any was stuck, and what each
// stuck lookup costs in memory and descriptors.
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
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kDone = 1026;
constexpr int kLookups = 100;

class Receiver : public QObject {
public:
    int completions = 0;
    platform::TaskHandle last = 0;
    std::vector<platform::TaskHandle> all;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != platform::privateMessageEventType())
            return QObject::event(e);
        ++completions;
        last = platform::TaskHandle(static_cast<platform::WindowMessage *>(e)->wParam());
        all.push_back(last);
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

struct alignas(hostent) Buffer {
    char bytes[1025];
};

// Milliseconds from starting a lookup of name to its completion.
double lookupMs(Receiver &receiver, const char *name, char *buffer)
{
    QElapsedTimer clock;
    clock.start();
    const platform::TaskHandle task = platform::WSAAsyncGetHostByName(&receiver, kDone, name, buffer, 1025);
    while (task != 0 && receiver.last != task && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return double(clock.nsecsElapsed()) / 1e6;
}

// This process's resident size and address space, in KiB, and its open descriptors.
struct Usage {
    double residentKiB = 0, addressSpaceKiB = 0;
    int descriptors = 0;
};

Usage usageNow()
{
    Usage usage;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            usage.residentKiB = std::atof(line.c_str() + 6);
        else if (line.rfind("VmSize:", 0) == 0)
            usage.addressSpaceKiB = std::atof(line.c_str() + 7);
    }
    if (DIR *fds = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(fds))
            usage.descriptors += entry->d_name[0] != '.';
        closedir(fds);
        --usage.descriptors; // the directory's own
    }
    return usage;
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
    if (!std::getenv("LINTARO_DEAD_RESOLVER")) {
        // Again, inside a namespace whose name server never answers.
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
            std::perror("/proc/self/exe");
            return 1;
        }
        char shell[] = "sh", script[] = DEAD_RESOLVER_SCRIPT;
        std::vector<char *> args{shell, script, self};
        args.insert(args.end(), argv + 1, argv + argc);
        args.push_back(nullptr);
        execvp(shell, args.data());
        std::perror("cannot run dead_resolver.sh");
        return 1;
    }
    QCoreApplication app(argc, argv);
    std::atomic<int> resolves = 0;
    // The burst goes to a pool like the system's over a slow resolver of its own.
    auto burstService = std::make_unique<platform::SystemLookupService>(
        4, 4 + platform::SystemLookupService::kStuckCeiling,
        [&resolves](const std::string &name, platform::HostEntry &entry, int) {
            ++resolves;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            entry.officialName = name;
            entry.addresses = {htonl(0x7F000001)};
            return 0;
        });
    auto burstInstalled =
        std::make_unique<platform::ScopedService<platform::LookupService>>(platform::lookupSeam(), *burstService);

    Receiver receiver;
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
    std::printf("peak resolver threads: %d (%d for wanted lookups, ceiling %d)\n", burstService->peakThreadCount(),
                burstService->maxThreads(), burstService->threadCeiling());
    std::printf("ui stall max ms, idle reference: %.3f\n", idleGap);
    burstInstalled.reset();
    burstService.reset(); // waits for its slow resolves
    platform::SystemLookupService &service = platform::systemLookupService();
    std::printf("ui stall max ms: %.3f\n", burstGap);
    const bool burstOk = refused == 0 && receiver.completions == 0;

    // Lookups that getaddrinfo holds until the silent name server's 30 s are up, each
    // cancelled once a thread has taken it in.
    constexpr int kFewer = 64, kStuck = 256, kRounds = 21;
    static Buffer stuckBuffers[kStuck + 1];
    int stranded = 0;
    auto strandUpTo = [&](int count) {
        for (; stranded < count; ++stranded) {
            const platform::TaskHandle task = platform::WSAAsyncGetHostByName(
                &receiver, kDone, "stuck" + std::to_string(stranded) + ".lintaro.test", stuckBuffers[stranded].bytes,
                1025);
            QElapsedTimer taken;
            taken.start();
            while (task != 0 && service.queuedCount() > 0 && taken.elapsed() < 2000)
                std::this_thread::yield();
            if (task == 0 || platform::WSACancelAsyncRequest(task) != 0)
                ++refused;
        }
    };
    auto medianMs = [&](int rounds) {
        std::vector<double> ms;
        for (int round = 0; round < rounds; ++round)
            ms.push_back(lookupMs(receiver, "hosts-file.lintaro.test", buffers[0].bytes));
        return median(ms);
    };
    // One wanted lookup as a witness that the name server stays silent.
    const platform::TaskHandle witness =
        platform::WSAAsyncGetHostByName(&receiver, kDone, "witness.lintaro.test", stuckBuffers[kStuck].bytes, 1025);
    (void)medianMs(1); // the first reads nsswitch.conf and the hosts file
    const double alone = medianMs(kRounds);
    const Usage before = usageNow();
    strandUpTo(kFewer);
    const double behindFewer = medianMs(kRounds);
    strandUpTo(kStuck);
    const Usage after = usageNow();
    const int stuck = service.stuckThreadCount();
    const double behindStuck = medianMs(kRounds);
    const bool silent = witness != 0 && std::find(receiver.all.begin(), receiver.all.end(), witness) == receiver.all.end();

    std::printf("name server %s: %s\n", std::getenv("LINTARO_DEAD_RESOLVER"),
                silent ? "silent (the witness lookup is still waiting)" : "ANSWERED, the figures below mean nothing");
    std::printf("hosts-file.lintaro.test lookup ms, median of %d, system resolver: %.3f with none stuck, %.3f behind %d"
                " stuck, %.3f behind %d stuck (%d threads inside getaddrinfo for cancelled lookups)\n",
                kRounds, alone, behindFewer, kFewer, behindStuck, kStuck, stuck);
    const double perStuck = stuck > 0 ? 1.0 / stuck : 0;
    std::printf("each stuck lookup: %.1f KiB resident, %.1f KiB address space, %.2f descriptors"
                " (thread stacks of %zu KiB; all %d: +%.1f MiB resident, +%.1f MiB address space)\n",
                (after.residentKiB - before.residentKiB) * perStuck,
                (after.addressSpaceKiB - before.addressSpaceKiB) * perStuck,
                (after.descriptors - before.descriptors) * perStuck,
                platform::SystemLookupService::kThreadStackSize / 1024, stuck,
                (after.residentKiB - before.residentKiB) / 1024, (after.addressSpaceKiB - before.addressSpaceKiB) / 1024);
    std::printf("peak resolver threads, stuck runs: %d (%d for wanted lookups, ceiling %d)\n", service.peakThreadCount(),
                service.maxThreads(), service.threadCeiling());
    std::printf("lookup wait behind cancelled ms: %.3f\n", std::max(behindFewer, behindStuck) - alone);
    // The stuck threads are still inside getaddrinfo: leave without waiting for them.
    std::fflush(stdout);
    std::_Exit(burstOk && refused == 0 && silent && stuck == kStuck ? 0 : 1);
}
