#include "PingRun.h"

#include "HostWindow.h"
#include "PingPermission.h"
#include "widgets/fonts.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
// errno of the first write to standard output that failed (a full disk, a closed
// pipe); a run whose output was lost does not end as a success.
int outputError = 0;
// -q and -D: whether the log's lines are printed, and with the time they are printed.
bool quietLog = false;
bool stampLog = false;
// --json: records instead of the log's lines and the summary's.
bool jsonOut = false;

// Lost requests in a row that a reply ended; the times are the sends' (UNIX µs).
struct Outage {
    int64_t startUs = 0;
    int64_t endUs = 0;
    int64_t lost = 0;

    long long ms() const { return std::llround(double(endUs - startUs) / 1000.0); }
};

struct Statistics {
    QByteArray host;
    int64_t transmitted = 0;
    int64_t received = 0;
    // Round trips in microseconds, and their squares for the mean deviation.
    uint64_t rttSum = 0;
    double rttSquares = 0;
    uint32_t rttMin = UINT32_MAX;
    uint32_t rttMax = 0;
    std::optional<Clock::time_point> start;
    std::optional<Clock::time_point> end;
    // The lost requests since the last reply, and the outages of two or more.
    int64_t lostInRow = 0;
    int64_t firstLostUs = 0;
    std::vector<Outage> outages;
    // Every run of lost requests that a reply ended, for --json.
    std::vector<Outage> lossRuns;
    // Jitter: the absolute differences of consecutive round trips.
    std::optional<uint32_t> lastRttUs;
    double rttSteps = 0;
    int64_t rttStepCount = 0;
    QString address; // the last address pinged

    void addLoss(int64_t sentAtUs)
    {
        if (lostInRow++ == 0)
            firstLostUs = sentAtUs;
    }

    // The outage this reply ends, if it ends one.
    std::optional<Outage> endLosses(int64_t sentAtUs)
    {
        std::optional<Outage> ended;
        if (lostInRow >= 1)
            lossRuns.push_back(Outage{firstLostUs, sentAtUs, lostInRow});
        if (lostInRow >= 2) {
            ended = Outage{firstLostUs, sentAtUs, lostInRow};
            outages.push_back(*ended);
        }
        lostInRow = 0;
        return ended;
    }

    // Percent of the requests sent that got no reply; 0 before any was sent.
    double lossPercent() const
    {
        return transmitted > 0 ? double(transmitted - received) * 100.0 / double(transmitted) : 0.0;
    }
    // The mean round trip and its deviation in microseconds, over the replies (some).
    double meanUs() const { return double(rttSum) / double(received); }
    double mdevUs() const
    {
        const double mean = meanUs();
        return std::sqrt(std::max(0.0, rttSquares / double(received) - mean * mean));
    }

    void addReply(uint32_t rttUs)
    {
        ++received;
        rttSum += rttUs;
        rttSquares += double(rttUs) * double(rttUs);
        rttMin = std::min(rttMin, rttUs);
        rttMax = std::max(rttMax, rttUs);
        if (lastRttUs) {
            rttSteps += std::abs(double(rttUs) - double(*lastRttUs));
            ++rttStepCount;
        }
        lastRttUs = rttUs;
    }
};

void writeOutLocked(const QByteArray &text)
{
    if (std::fwrite(text.constData(), 1, size_t(text.size()), stdout) != size_t(text.size())
        || std::fflush(stdout) != 0) {
        if (outputError == 0)
            outputError = errno != 0 ? errno : EIO;
        std::clearerr(stdout);
    }
}

// ISO 8601 with milliseconds and the local offset.
QString isoTime(int64_t unixUs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(unixUs / 1000);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

int64_t unixNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void printJsonLocked(const QJsonObject &record)
{
    writeOutLocked(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
}

void printJsonSummaryLocked(const Statistics &s, long long ms)
{
    QJsonObject summary{{QStringLiteral("type"), QStringLiteral("summary")},
                        {QStringLiteral("host"), QString::fromUtf8(s.host)},
                        {QStringLiteral("address"), s.address.isEmpty() ? QJsonValue() : QJsonValue(s.address)},
                        {QStringLiteral("transmitted"), qint64(s.transmitted)},
                        {QStringLiteral("received"), qint64(s.received)},
                        {QStringLiteral("loss_percent"), s.lossPercent()},
                        {QStringLiteral("time_ms"), qint64(ms)}};
    if (s.received > 0) {
        // Milliseconds to the microsecond, as the round trips were measured.
        const auto ms3 = [](double us) { return std::round(us) / 1000.0; };
        summary.insert(QStringLiteral("rtt_ms"), QJsonObject{{QStringLiteral("min"), s.rttMin / 1000.0},
                                                             {QStringLiteral("avg"), ms3(s.meanUs())},
                                                             {QStringLiteral("max"), s.rttMax / 1000.0},
                                                             {QStringLiteral("mdev"), ms3(s.mdevUs())}});
        // One reply has no neighbour to differ from: no spread, 0.
        summary.insert(QStringLiteral("jitter_ms"),
                       s.rttStepCount > 0 ? ms3(s.rttSteps / double(s.rttStepCount)) : 0.0);
    } else {
        summary.insert(QStringLiteral("rtt_ms"), QJsonValue());
        summary.insert(QStringLiteral("jitter_ms"), QJsonValue());
    }
    QJsonArray outages;
    for (const Outage &o : s.lossRuns)
        outages.append(QJsonObject{{QStringLiteral("start"), isoTime(o.startUs)},
                                   {QStringLiteral("end"), isoTime(o.endUs)},
                                   {QStringLiteral("lost"), qint64(o.lost)},
                                   {QStringLiteral("ms"), qint64(o.ms())}});
    // Losses that no reply ended yet: an outage still going on.
    if (s.lostInRow > 0)
        outages.append(QJsonObject{{QStringLiteral("start"), isoTime(s.firstLostUs)},
                                   {QStringLiteral("end"), QJsonValue()},
                                   {QStringLiteral("lost"), qint64(s.lostInRow)},
                                   {QStringLiteral("ms"), QJsonValue()}});
    summary.insert(QStringLiteral("outages"), outages);
    printJsonLocked(summary);
}

// iputils' summary, the round trips in milliseconds with microsecond resolution.
void printSummaryLocked(const Statistics &s)
{
    const Clock::time_point end = s.end.value_or(Clock::now());
    const long long ms = s.start ? std::chrono::duration_cast<milliseconds>(end - *s.start).count() : 0;
    if (jsonOut) {
        printJsonSummaryLocked(s, ms);
        return;
    }
    QString text = QStringLiteral("\n--- %1 ping statistics ---\n%2 packets transmitted, %3 received")
                       .arg(QString::fromUtf8(s.host))
                       .arg(s.transmitted)
                       .arg(s.received);
    if (s.transmitted > 0)
        text += QString::asprintf(", %g%% packet loss", s.lossPercent());
    text += QStringLiteral(", time %1ms\n").arg(ms);
    if (s.received > 0) {
        text += QString::asprintf("rtt min/avg/max/mdev = %.3f/%.3f/%.3f/%.3f ms\n", s.rttMin / 1000.0,
                                  s.meanUs() / 1000.0, s.rttMax / 1000.0, s.mdevUs() / 1000.0);
    }
    if (!s.outages.empty()) {
        const Outage &longest = *std::max_element(s.outages.begin(), s.outages.end(),
                                                  [](const Outage &a, const Outage &b) { return a.ms() < b.ms(); });
        text += QStringLiteral("outages: %1, longest %2 ms (%3 lost)\n")
                    .arg(s.outages.size())
                    .arg(longest.ms())
                    .arg(longest.lost);
    }
    writeOutLocked(text.toUtf8());
}

// A line of the run's log: none with -q, and with -D the time of its printing first.
void printOut(const QString &line)
{
    if (quietLog || jsonOut)
        return;
    QByteArray text;
    if (stampLog) {
        const long long us = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "[%lld.%06lld] ", us / 1000000, us % 1000000);
        text = stamp;
    }
    text += line.toUtf8() + '\n';
    const std::lock_guard lock(outputMutex);
    writeOutLocked(text);
}

QString clockTime(int64_t unixUs)
{
    return QDateTime::fromMSecsSinceEpoch(unixUs / 1000).toString(QStringLiteral("HH:mm:ss"));
}

void printError(const QString &reason)
{
    const std::lock_guard lock(outputMutex);
    std::fprintf(stderr, "lintaro: %s\n", reason.toUtf8().constData());
    std::fflush(stderr);
}

// The status of a run whose output could not be written, with the reason on stderr.
int withOutputChecked(int status)
{
    int error;
    {
        const std::lock_guard lock(outputMutex);
        error = outputError;
    }
    if (error == 0)
        return status;
    printError(QStringLiteral("write error: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    return PingFailed;
}

// Takes Ctrl+C (summary so far, then the exit) and ends a run that overran its
// deadline even while the UI thread is blocked, which no timer on it could. It
// sleeps until one of those or its end, which wakes it at once.
class RunGuard {
public:
    RunGuard(Statistics &stats, bool summary) : stats_(stats), summary_(summary)
    {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        signals_ = ::signalfd(-1, &interrupt, SFD_CLOEXEC);
        if (signals_ < 0)
            pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr); // then Ctrl+C at least ends the run
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { watch(); });
    }
    ~RunGuard()
    {
        {
            const std::lock_guard lock(outputMutex);
            stop_ = true;
        }
        poke();
        thread_.join();
        for (const int fd : {signals_, wake_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    RunGuard(const RunGuard &) = delete;
    RunGuard &operator=(const RunGuard &) = delete;

    void arm(Clock::time_point deadline)
    {
        {
            const std::lock_guard lock(outputMutex);
            deadline_ = deadline;
        }
        poke();
    }
    // No wake-up needed: at the old deadline the thread finds none and sleeps on.
    void disarm()
    {
        const std::lock_guard lock(outputMutex);
        deadline_.reset();
    }

private:
    void poke()
    {
        const uint64_t one = 1;
        if (wake_ >= 0)
            (void)!::write(wake_, &one, sizeof one);
    }

    void watch()
    {
        for (;;) {
            int timeoutMs = -1;
            {
                const std::lock_guard lock(outputMutex);
                if (stop_)
                    return;
                if (deadline_)
                    timeoutMs = int(std::clamp<int64_t>(
                        std::chrono::ceil<milliseconds>(*deadline_ - Clock::now()).count(), 0, INT_MAX));
            }
            pollfd fds[2] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
            }
            const std::lock_guard lock(outputMutex);
            if (stop_)
                return;
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info;
                if (::read(signals_, &info, sizeof info) == ssize_t(sizeof info) && info.ssi_signo == SIGINT) {
                    if (summary_)
                        printSummaryLocked(stats_);
                    _exit(outputError != 0 ? PingFailed : stats_.received > 0 ? PingReplied : PingNoReply);
                }
            }
            if (deadline_ && Clock::now() >= *deadline_) {
                std::fprintf(stderr, "lintaro: %s: the run did not end in time\n", stats_.host.constData());
                if (summary_)
                    printSummaryLocked(stats_);
                _exit(PingFailed);
            }
        }
    }

    Statistics &stats_;
    const bool summary_;
    int signals_ = -1;
    int wake_ = -1;
    bool stop_ = false;
    std::optional<Clock::time_point> deadline_;
    std::thread thread_;
};

struct PageParts {
    QLineEdit *edit = nullptr;
    QPlainTextEdit *log = nullptr;
    QObject *ping = nullptr;
    PinvaleRun *run = nullptr;
};

QString lookupReason(const QString &host, uint32_t error, int family)
{
    const QString asked = QStringLiteral("IPv%1").arg(family);
    switch (error) {
    case PINVALE_LOOKUP_WRONG_FAMILY:
        return QStringLiteral("-%1 pings over %2, and %3 is an IPv%4 address")
            .arg(QString::number(family), asked, host, QString::number(family == 4 ? 6 : 4));
    case PINVALE_LOOKUP_NO_DATA:
        if (family != 0)
            return QStringLiteral("%1 has no %2 address (-%3)").arg(host, asked, QString::number(family));
        return QStringLiteral("%1: unknown host").arg(host);
    case PINVALE_LOOKUP_TRY_AGAIN:
        return QStringLiteral("%1: temporary failure in name resolution").arg(host);
    case PINVALE_LOOKUP_NO_RECOVERY:
        return QStringLiteral("%1: non-recoverable failure in name resolution").arg(host);
    case PINVALE_LOOKUP_CANCELLED:
        return QStringLiteral("%1: the lookup was cancelled").arg(host);
    default:
        return QStringLiteral("%1: unknown host").arg(host);
    }
}

// One run of the page's OK action, from its start to its typed outcome; the log's
// lines are printed as the page writes them.
class PageRun {
public:
    PageRun(PluginLoader &plugin, const PageParts &parts, int family)
        : plugin_(plugin), parts_(parts), family_(family)
    {
    }

    // The outcome, if the page gave one, and how the run ends for the exit status.
    // A wait that the deadline of the whole run (-w) cuts short is no failure.
    std::pair<PingExitStatus, std::optional<PinvaleRunOutcome>> run(const QString &host, milliseconds deadline,
                                                                     bool cutByRunDeadline = false)
    {
        const int messagesBefore = BoxesOnStderr();
        QObject::connect(parts_.log, &QPlainTextEdit::textChanged, &context_, [this] { printNewLines(); });
        QObject::connect(parts_.run, &PinvaleRun::started, &context_, [this] { started_ = true; });
        QObject::connect(parts_.run, &PinvaleRun::ended, &context_, [this](const PinvaleRunOutcome &outcome) {
            // Starting a run ends the last one's pending lookup as cancelled first: that
            // outcome is the last run's, whose wait -w cut short.
            if (!started_)
                return;
            outcome_ = outcome;
            loop_.quit();
        });
        parts_.edit->setText(host);

        QString reason;
        try {
            plugin_.ModulSaveChanges();
        } catch (const std::exception &e) {
            reason = QString::fromUtf8(e.what());
        } catch (...) {
            reason = QStringLiteral("the page failed to run the ping");
        }
        if (reason.isEmpty() && !started_)
            reason = QStringLiteral("the page started no run");
        // A name: the outcome comes with the lookup's completion.
        if (reason.isEmpty() && !outcome_) {
            bool overran = false;
            // Qt's timers count in int milliseconds.
            QTimer::singleShot(std::min(deadline, milliseconds(INT_MAX)), &context_, [&] {
                overran = true;
                loop_.quit();
            });
            loop_.exec();
            if (overran && cutByRunDeadline) {
                QObject::disconnect(parts_.log, nullptr, &context_, nullptr);
                QObject::disconnect(parts_.run, nullptr, &context_, nullptr);
                return {PingNoReply, std::nullopt};
            }
            if (overran)
                reason = QStringLiteral("%1: no end of the run within %2 ms").arg(host).arg(deadline.count());
        }
        QObject::disconnect(parts_.log, nullptr, &context_, nullptr);
        QObject::disconnect(parts_.run, nullptr, &context_, nullptr);

        PingExitStatus status = PingFailed;
        if (reason.isEmpty() && outcome_) {
            switch (outcome_->result) {
            case PINVALE_RUN_REPLIED:
                status = PingReplied;
                break;
            case PINVALE_RUN_NO_REPLY:
                status = PingNoReply;
                break;
            case PINVALE_RUN_NOT_SENT:
                reason = QStringLiteral("cannot ping %1: %2").arg(host, outcome_->text);
                break;
            case PINVALE_RUN_UNRESOLVED:
                reason = lookupReason(host, outcome_->status, family_);
                break;
            case PINVALE_RUN_FAILED:
                // The page reported the error in its box, which is a line on stderr here.
                if (BoxesOnStderr() == messagesBefore)
                    reason = outcome_->text.isEmpty() ? QStringLiteral("%1: the run failed").arg(host)
                                                      : outcome_->text;
                break;
            }
        }
        if (!reason.isEmpty())
            printError(reason);
        return {status, outcome_};
    }

    // The log's last line so far: what the page wrote of the run's end.
    const QString &lastLine() const { return lastLine_; }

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
        for (; printed_ < lines; ++printed_) {
            lastLine_ = parts_.log->document()->findBlockByNumber(printed_).text();
            printOut(lastLine_);
        }
    }

    PluginLoader &plugin_;
    const PageParts &parts_;
    const int family_;
    QEventLoop loop_;
    QObject context_; // owns this run's connections and timers
    int printed_ = 0;
    QString lastLine_;
    bool started_ = false;
    std::optional<PinvaleRunOutcome> outcome_;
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

namespace {
int boxesOnStderr = 0;

int32_t boxToStderr(void *, int32_t, const char *text)
{
    printError(QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed());
    ++boxesOnStderr;
    return PINVALE_BOX_NO;
}
} // namespace

void TakeBoxesToStderr()
{
    PinvaleSetBoxHandler(boxToStderr, nullptr);
}

int BoxesOnStderr()
{
    return boxesOnStderr;
}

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
    quietLog = options.quiet;
    stampLog = options.timestamps;
    jsonOut = options.json;
    // More than one request, with the summary at the end.
    const bool repeated = options.count || options.deadlineMs || options.untilReply;
    RunGuard guard(stats, repeated || jsonOut);
    TakeBoxesToStderr();

    // No window of the run is ever drawn. Qt lays out each text box's first, throw-away
    // document in the application's font before the box takes the page's; in the
    // page's own face that loads no second font (a tenth of the page's creation).
    QApplication::setFont(platform::PageFont());
    // The page alone: the host's window would cost a run more than the page itself.
    plugin.ModulCreate(0, 0, PINVALE_DESIGN_WIDTH, PINVALE_DESIGN_HEIGHT, osType, languageId, IpPingPage.caption,
                       IpPingPage.hint, validOsMask, IpPingPage.helpId);
    QWidget *page = PinvaleFindPage();
    if (!page) {
        ExplainMissingPage(nullptr, languageId, QString::fromUtf8(IpPingPage.caption));
        printError(QStringLiteral("the page could not be created"));
        return PingFailed;
    }
    struct FreePage {
        PluginLoader &plugin;
        ~FreePage() { plugin.ModulFree(); }
    } freePage{plugin};

    PageParts parts;
    parts.edit = page->findChild<QLineEdit *>(QStringLiteral("EditPing"));
    parts.log = page->findChild<QPlainTextEdit *>(QStringLiteral("MemoPing"));
    parts.ping = page->findChild<QObject *>(QStringLiteral("Ping"));
    parts.run = PinvaleFindRun(page);
    if (!parts.edit || !parts.log || !parts.ping || !parts.run) {
        printError(QStringLiteral("the page has no host field, log, ping component or run events"));
        return PingFailed;
    }
    if (!parts.run->applies()) {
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
    // Only when asked: the page's own choice of family stays as it is.
    if (options.family != 0 && !parts.ping->setProperty("Family", options.family)) {
        printError(QStringLiteral("the page's ping component has no Family"));
        return PingFailed;
    }
    const int timeoutMs = std::max(0, parts.ping->property("Timeout").toInt());

    const int64_t runs = options.count.value_or(repeated ? INT64_MAX : 1);
    const Clock::time_point runStart = Clock::now();
    const bool hasRunEnd = options.deadlineMs.has_value();
    const Clock::time_point runEnd = runStart + milliseconds(options.deadlineMs.value_or(0));
    PingExitStatus last = PingFailed;
    bool failed = false;
    for (int64_t i = 0; i < runs; ++i) {
        const Clock::time_point started = Clock::now();
        milliseconds deadline = milliseconds(timeoutMs) + LookupAllowance;
        bool cut = false;
        if (hasRunEnd) {
            const milliseconds left = std::chrono::ceil<milliseconds>(runEnd - started);
            if (left.count() <= 0)
                break;
            // The echo waits inside the page: its timeout is what is left of the run.
            if (left.count() < timeoutMs && !parts.ping->setProperty("Timeout", int(left.count()))) {
                printError(QStringLiteral("the page's ping component has no Timeout"));
                return PingFailed;
            }
            cut = left < deadline;
            deadline = std::min(deadline, left);
        }
        {
            const std::lock_guard lock(outputMutex);
            if (!stats.start)
                stats.start = started;
        }
        const int64_t startedUs = unixNowUs();
        guard.arm(started + deadline + GuardGrace);
        PageRun pageRun(plugin, parts, options.family);
        const auto [status, outcome] = pageRun.run(options.host, deadline, cut);
        guard.disarm();
        if (jsonOut && outcome && outcome->result != PINVALE_RUN_FAILED) {
            QJsonObject record{{QStringLiteral("seq"), qint64(i + 1)}, {QStringLiteral("host"), options.host},
                               {QStringLiteral("status"), qint64(outcome->status)},
                               {QStringLiteral("text"), pageRun.lastLine()}};
            if (outcome->result == PINVALE_RUN_UNRESOLVED) {
                record.insert(QStringLiteral("type"), QStringLiteral("lookup"));
                record.insert(QStringLiteral("time"), isoTime(startedUs));
            } else {
                const bool replied = outcome->result == PINVALE_RUN_REPLIED;
                record.insert(QStringLiteral("type"), QStringLiteral("echo"));
                record.insert(QStringLiteral("time"), isoTime(outcome->sentAtUs != 0 ? outcome->sentAtUs : startedUs));
                record.insert(QStringLiteral("address"), outcome->address);
                record.insert(QStringLiteral("family"), outcome->family);
                // Without a reply, the bytes that were to be echoed.
                record.insert(QStringLiteral("bytes"),
                              replied ? qint64(outcome->bytes) : qint64(parts.ping->property("Size").toInt()));
                record.insert(QStringLiteral("ttl"), replied ? QJsonValue(outcome->ttl) : QJsonValue());
                record.insert(QStringLiteral("rtt_ms"),
                              replied ? QJsonValue(outcome->roundTripUs / 1000.0) : QJsonValue());
            }
            const std::lock_guard lock(outputMutex);
            printJsonLocked(record);
        }
        last = status;
        std::optional<Outage> outage;
        if (outcome && (outcome->result == PINVALE_RUN_REPLIED || outcome->result == PINVALE_RUN_NO_REPLY)) {
            const std::lock_guard lock(outputMutex);
            ++stats.transmitted;
            stats.address = outcome->address;
            if (outcome->result == PINVALE_RUN_REPLIED) {
                stats.addReply(outcome->roundTripUs);
                outage = stats.endLosses(outcome->sentAtUs);
            } else {
                stats.addLoss(outcome->sentAtUs);
            }
        }
        if (outage && repeated)
            printOut(QStringLiteral("outage: %1 lost from %2 to %3 (%4 ms)")
                         .arg(outage->lost)
                         .arg(clockTime(outage->startUs), clockTime(outage->endUs))
                         .arg(outage->ms()));
        bool outputLost;
        {
            const std::lock_guard lock(outputMutex);
            outputLost = outputError != 0;
        }
        // Waiting for a host to come back also waits for its name: a lookup that failed
        // is asked again, unless it can never succeed (an address of the other family).
        const bool lookupAgain = options.untilReply && outcome && outcome->result == PINVALE_RUN_UNRESOLVED &&
                                 outcome->status != PINVALE_LOOKUP_WRONG_FAMILY &&
                                 outcome->status != PINVALE_LOOKUP_CANCELLED;
        if ((last == PingFailed && !lookupAgain) || outputLost) {
            failed = true;
            break;
        }
        if (options.untilReply && last == PingReplied)
            break;
        if (i + 1 < runs) {
            const Clock::time_point next = started + milliseconds(options.intervalMs);
            waitUntil(hasRunEnd ? std::min(next, runEnd) : next);
        }
    }

    if (!repeated && !jsonOut)
        return withOutputChecked(last);
    {
        const std::lock_guard lock(outputMutex);
        stats.end = Clock::now();
        printSummaryLocked(stats);
    }
    if (stats.received > 0)
        return withOutputChecked(PingReplied);
    return withOutputChecked(failed ? PingFailed : PingNoReply);
}
