#include "PingRun.h"

#include "HostWindow.h"
#include "widgets/dialogs.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a name lookup may take before the run gives up on it: the C library's
// resolver with its defaults (5 s, 2 attempts, up to 3 servers) needs at most 30 s.
constexpr milliseconds LookupAllowance{30000};
// The guard thread ends the process this long after the run's own deadline, in
// case the run cannot notice it (it blocks inside the echo).
constexpr milliseconds GuardGrace{5000};

// Serialises the run's output and statistics with the guard thread's.
std::mutex outputMutex;

struct Statistics {
    QByteArray host;
    int64_t transmitted = 0;
    int64_t received = 0;
    uint64_t rttSum = 0;
    uint32_t rttMin = UINT32_MAX;
    uint32_t rttMax = 0;
    std::optional<Clock::time_point> start;
    std::optional<Clock::time_point> end;
};

// iputils' summary; the round-trip times are the page's whole milliseconds.
void printSummaryLocked(const Statistics &s)
{
    const Clock::time_point end = s.end.value_or(Clock::now());
    const long long ms = s.start ? std::chrono::duration_cast<milliseconds>(end - *s.start).count() : 0;
    std::fprintf(stdout, "\n--- %s ping statistics ---\n", s.host.constData());
    std::fprintf(stdout, "%lld packets transmitted, %lld received", static_cast<long long>(s.transmitted),
                 static_cast<long long>(s.received));
    if (s.transmitted > 0)
        std::fprintf(stdout, ", %g%% packet loss",
                     double(s.transmitted - s.received) * 100.0 / double(s.transmitted));
    std::fprintf(stdout, ", time %lldms\n", ms);
    if (s.received > 0)
        std::fprintf(stdout, "rtt min/avg/max = %.3f/%.3f/%.3f ms\n", double(s.rttMin),
                     double(s.rttSum) / double(s.received), double(s.rttMax));
    std::fflush(stdout);
}

void printLine(FILE *stream, const QString &text)
{
    const std::lock_guard lock(outputMutex);
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
    std::fflush(stream);
}

void printError(const QString &reason)
{
    printLine(stderr, QStringLiteral("lintaro: ") + reason);
}

// Takes Ctrl+C (summary so far, then the exit) and ends a run that overran its
// deadline even while the UI thread is blocked, which no timer on it could.
class RunGuard {
public:
    RunGuard(Statistics &stats, bool summary) : stats_(stats), summary_(summary), thread_([this] { watch(); }) {}
    ~RunGuard()
    {
        stop_ = true;
        thread_.join();
    }
    RunGuard(const RunGuard &) = delete;
    RunGuard &operator=(const RunGuard &) = delete;

    void arm(Clock::time_point deadline)
    {
        const std::lock_guard lock(outputMutex);
        deadline_ = deadline;
    }
    void disarm()
    {
        const std::lock_guard lock(outputMutex);
        deadline_.reset();
    }

private:
    void watch()
    {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        while (!stop_) {
            const timespec tick{0, 100'000'000};
            const int signal = sigtimedwait(&interrupt, nullptr, &tick);
            const std::lock_guard lock(outputMutex);
            if (signal == SIGINT) {
                std::fflush(stdout);
                if (summary_)
                    printSummaryLocked(stats_);
                _exit(stats_.received > 0 ? PingReplied : PingNoReply);
            }
            if (deadline_ && Clock::now() >= *deadline_) {
                std::fflush(stdout);
                std::fprintf(stderr, "lintaro: %s: the run did not end in time\n", stats_.host.constData());
                if (summary_)
                    printSummaryLocked(stats_);
                _exit(PingFailed);
            }
        }
    }

    Statistics &stats_;
    const bool summary_;
    std::atomic<bool> stop_{false};
    std::optional<Clock::time_point> deadline_;
    std::thread thread_;
};

// On the command line a message box is a line on standard error; it does not
// decide how the run ends.
class StderrDialogs final : public platform::DialogService {
public:
    void showMessage(QWidget *, const QString &text) override
    {
        printError(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed());
        ++shown_;
    }
    bool confirmYesNo(QWidget *parent, const QString &text) override
    {
        showMessage(parent, text);
        return false;
    }
    [[nodiscard]] int shown() const { return shown_; }

private:
    int shown_ = 0;
};

struct PageParts {
    QLineEdit *edit = nullptr;
    QPlainTextEdit *log = nullptr;
    QObject *ping = nullptr;
};

// "Received D bytes from A in T msecs": T.
uint32_t roundTripOf(const QString &line)
{
    const qsizetype in = line.lastIndexOf(QStringLiteral(" in "));
    const qsizetype unit = line.lastIndexOf(QStringLiteral(" msecs"));
    if (in < 0 || unit <= in)
        return 0;
    return line.mid(in + 4, unit - in - 4).toUInt();
}

// One run of the page's OK action, from the first log line to the end of the
// lookup-done handler (which holds the echo), whatever its last line.
class PageRun {
public:
    PageRun(PluginLoader &plugin, const PageParts &parts, Statistics &stats, StderrDialogs &dialogs)
        : plugin_(plugin), parts_(parts), stats_(stats), dialogs_(dialogs)
    {
    }

    PingExitStatus run(const QString &host, milliseconds deadline)
    {
        const int messagesBefore = dialogs_.shown();
        QObject::connect(parts_.log, &QPlainTextEdit::textChanged, &context_, [this] { printNewLines(); });
        parts_.edit->setText(host);

        QString reason;
        bool returned = false;
        try {
            plugin_.ModulSaveChanges();
            returned = true;
        } catch (const std::exception &e) {
            reason = QString::fromUtf8(e.what());
        } catch (...) {
            reason = QStringLiteral("the page failed to run the ping");
        }
        // A name: the rest of the run comes with the lookup's completion.
        if (returned && !lookupDone_) {
            bool overran = false;
            // Qt's timers count in int milliseconds.
            QTimer::singleShot(std::min(deadline, milliseconds(INT_MAX)), &context_, [&] {
                overran = true;
                loop_.quit();
            });
            loop_.exec();
            if (overran)
                reason = QStringLiteral("%1: no end of the run within %2 ms").arg(host).arg(deadline.count());
        }
        QObject::disconnect(parts_.log, nullptr, &context_, nullptr);

        if (!reason.isEmpty()) {
            status_ = PingFailed;
        } else if (status_ == PingFailed && dialogs_.shown() == messagesBefore) {
            if (lastLine_.startsWith(u"Unknown Host '"))
                reason = QStringLiteral("%1: unknown host").arg(host);
            else if (lastLine_.startsWith(u"Host '"))
                reason = QStringLiteral("cannot ping %1: %2").arg(host, parts_.ping->property("ErrorText").toString());
            else
                reason = QStringLiteral("%1: the run ended without a result").arg(host);
        }
        if (!reason.isEmpty())
            printError(reason);
        return status_;
    }

private:
    // The log grows by whole lines and is emptied when a run starts.
    void printNewLines()
    {
        const int lines = parts_.log->blockCount();
        const bool empty = lines == 1 && parts_.log->document()->firstBlock().text().isEmpty();
        if (empty || lines < printed_) {
            printed_ = 0;
            return;
        }
        for (; printed_ < lines; ++printed_)
            onLine(parts_.log->document()->findBlockByNumber(printed_).text());
    }

    void onLine(const QString &line)
    {
        printLine(stdout, line);
        lastLine_ = line;
        if (line.startsWith(u"Sending ")) {
            const std::lock_guard lock(outputMutex);
            ++stats_.transmitted;
        } else if (line.startsWith(u"Received ")) {
            status_ = PingReplied;
            const uint32_t rtt = roundTripOf(line);
            const std::lock_guard lock(outputMutex);
            ++stats_.received;
            stats_.rttSum += rtt;
            stats_.rttMin = std::min(stats_.rttMin, rtt);
            stats_.rttMax = std::max(stats_.rttMax, rtt);
        } else if (line.startsWith(u"Cannot ping host (")) {
            status_ = PingNoReply;
        } else if (line.startsWith(u"Host '") || line.startsWith(u"Unknown Host '")) {
            lookupDone_ = true;
            // The handler that wrote it, echo included, has returned by the next turn of the loop.
            QTimer::singleShot(0, &context_, [this] { loop_.quit(); });
        }
    }

    PluginLoader &plugin_;
    const PageParts &parts_;
    Statistics &stats_;
    StderrDialogs &dialogs_;
    QEventLoop loop_;
    QObject context_; // owns this run's connection and timers
    int printed_ = 0;
    bool lookupDone_ = false;
    QString lastLine_;
    PingExitStatus status_ = PingFailed;
};

void waitUntil(Clock::time_point when)
{
    const auto left = std::chrono::ceil<milliseconds>(when - Clock::now());
    if (left.count() <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(left, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

void PrepareCommandLineRun()
{
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
}

int RunPingFromPage(PluginLoader &plugin, const PingRunOptions &options, int32_t osType, int32_t languageId,
                    uint32_t validOsMask)
{
    Statistics stats;
    stats.host = options.host.toUtf8();
    RunGuard guard(stats, options.count.has_value());
    StderrDialogs dialogs;
    const platform::ScopedService<platform::DialogService> installed(platform::dialogSeam(), dialogs);

    HostWindow window(plugin, osType, languageId, validOsMask);
    if (!window.createPage()) {
        printError(QStringLiteral("the page could not be created"));
        return PingFailed;
    }
    struct FreePage {
        HostWindow &window;
        ~FreePage() { window.freePage(); }
    } freePage{window};

    PageParts parts;
    parts.edit = window.page()->findChild<QLineEdit *>(QStringLiteral("EditPing"));
    parts.log = window.page()->findChild<QPlainTextEdit *>(QStringLiteral("MemoPing"));
    parts.ping = window.page()->findChild<QObject *>(QStringLiteral("Ping"));
    if (!parts.edit || !parts.log || !parts.ping) {
        printError(QStringLiteral("the page has no host field, log or ping component"));
        return PingFailed;
    }
    if (!parts.edit->isEnabled()) {
        printError(QStringLiteral("the page does not apply to this system"));
        return PingFailed;
    }

    // Straight into the component: the page's fields would store what they are given.
    const std::pair<const char *, std::optional<int32_t>> numbers[] = {
        {"Size", options.size}, {"TTL", options.ttl}, {"Timeout", options.timeout}};
    for (const auto &[property, value] : numbers) {
        if (value && !parts.ping->setProperty(property, int(*value))) {
            printError(QStringLiteral("the page's ping component has no %1").arg(QString::fromLatin1(property)));
            return PingFailed;
        }
    }
    const milliseconds deadline = milliseconds(std::max(0, parts.ping->property("Timeout").toInt())) + LookupAllowance;

    const int64_t runs = options.count.value_or(1);
    PingExitStatus last = PingFailed;
    bool failed = false;
    for (int64_t i = 0; i < runs; ++i) {
        const Clock::time_point started = Clock::now();
        {
            const std::lock_guard lock(outputMutex);
            if (!stats.start)
                stats.start = started;
        }
        guard.arm(started + deadline + GuardGrace);
        last = PageRun(plugin, parts, stats, dialogs).run(options.host, deadline);
        guard.disarm();
        if (last == PingFailed) {
            failed = true;
            break;
        }
        if (i + 1 < runs)
            waitUntil(started + milliseconds(options.intervalMs));
    }

    if (!options.count)
        return last;
    const std::lock_guard lock(outputMutex);
    stats.end = Clock::now();
    printSummaryLocked(stats);
    if (stats.received > 0)
        return PingReplied;
    return failed ? PingFailed : PingNoReply;
}
