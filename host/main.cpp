// lintaro: the host application. Loads a page library, shows the page beside its
// own window, and takes part in the page's message protocol.
#include "HostWindow.h"
#include "PingRun.h"
#include "PluginLoader.h"
#include "widgets/application.h"
#include "widgets/screen.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QHash>
#include <QLocale>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <variant>

namespace {

// A command line that asks for nothing that can run: its message, status 2.
struct UsageError {
    // Without the "lintaro: " prefix, which complain() adds when main prints it.
    QString message;
};

// Leaves the parsing from any depth by throwing; parseCommandLine() catches it. Since it never
// returns, the code after a failed check can rely on the checked value.
[[noreturn]] void refuse(const QString &message)
{
    throw UsageError{message};
}

// Returns the status as well, so that a caller can print and leave in one statement: return
// complain(...).
int complain(const QString &message)
{
    std::fprintf(stderr, "lintaro: %s\n", qPrintable(message));
    return 2;
}

// Takes signed and unsigned 32-bit values alike and hands back the same 32 bits. "0xFFFFFFFF" is
// read as 4294967295, passes the upper bound and comes back as -1; a caller that casts it to
// uint32_t has 0xFFFFFFFF again.
int32_t parseNumber(const QString &text, const char *option)
{
    bool ok = false;
    // Base 0 follows the C prefixes: "0x10" is 16 and "010" is octal 8. parseInRange() differs
    // here, as it reads decimal only.
    const qlonglong value = text.toLongLong(&ok, 0);
    if (!ok || value < INT32_MIN || value > UINT32_MAX)
        refuse(QStringLiteral("--%1 wants a number, not \"%2\"").arg(QString::fromLatin1(option), text));
    return int32_t(uint32_t(value));
}

// An option as it was given: "-c" or "--count".
QString dashed(const QString &name)
{
    // The length of the name alone decides: "c" becomes "-c" and "count" becomes "--count", so a
    // message repeats the spelling the user typed.
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// A decimal number within [low, high], or exit 2 naming the option and its range.
int64_t parseInRange(const QString &text, const QString &name, int64_t low, int64_t high)
{
    bool ok = false;
    // With base 10 a leading zero has no meaning, so "010" is ten, and "0x10" is refused.
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < low || value > high)
        refuse(QStringLiteral("%1 takes a number from %2 to %3, not \"%4\"")
                   .arg(dashed(name), QString::number(low), QString::number(high), text));
    return value;
}

// Seconds with fractions, as iputils takes them, in whole milliseconds within
// [lowMs, highMs], or exit 2.
int64_t parseSeconds(const QString &text, const QString &name, int64_t lowMs, int64_t highMs)
{
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    // Rounding comes before the range check, so the check sees the value that is returned: "0.2"
    // gives 200, while "0.0004" gives 0 and is refused where lowMs is 1.
    const double ms = std::round(seconds * 1000.0);
    // The finite check has to stand on its own: a NaN is neither below lowMs nor above highMs, so
    // the two comparisons would let it pass.
    if (!ok || !std::isfinite(ms) || ms < double(lowMs) || ms > double(highMs))
        refuse(QStringLiteral("%1 takes seconds from %2 to %3, not \"%4\"")
                   .arg(dashed(name), QString::number(double(lowMs) / 1000.0, 'f', 3),
                        QString::number(double(highMs) / 1000.0, 'f', 3), text));
    return int64_t(ms);
}

// The last given of names (one option each) with its value: iputils' short forms
// and our long ones mix, and the last given wins.
std::optional<std::pair<QString, QString>> lastGiven(const QCommandLineParser &cli, const QStringList &names)
{
    std::optional<std::pair<QString, QString>> last;
    // How often each name has come up so far, which is also the index of its next value in
    // values(name).
    QHash<QString, qsizetype> seen;
    // optionNames() keeps the order of the command line and repeats a name for each use. For "-c 3
    // --count 5 -c 7" it gives c, count, c; the last c has index 1 in the values 3 and 7, so the
    // result is "c" with "7".
    for (const QString &name : cli.optionNames()) {
        const qsizetype index = seen[name]++;
        if (!names.contains(name))
            continue;
        const QStringList values = cli.values(name);
        // The name is returned with the value because it decides the unit: "W" and "i" are in
        // seconds, "timeout" and "interval" in milliseconds.
        if (index < values.size())
            last = std::pair{name, values.at(index)};
    }
    return last;
}

// Which of names (options without a value) was given last, or an empty text.
QString lastFlag(const QCommandLineParser &cli, const QStringList &names)
{
    // Each match overwrites the one before, so "-4 -6" ends as "6".
    QString last;
    for (const QString &name : cli.optionNames())
        if (names.contains(name))
            last = name;
    return last;
}

// A host text is data, but a line break in it would forge lines of the printed log
// that scripts read; no host name holds a control character.
bool hasControlCharacter(const QString &text)
{
    // Looks at the Unicode category, which covers tab, escape and delete as well as line feed and
    // carriage return.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// What the command line asks for.
struct CommandLine {
    // run() replaces an empty path by PluginLoader::defaultPagePath().
    QString pagePath; // empty: the installed page
    // 0 is German and 1 is English, as readCommandLine() sets it from --lang or the system locale.
    int32_t languageId = 1;
    int32_t osType = PINVALE_OS_TYPE_LINUX;
    uint32_t validMask = 0;
    // When set, run() takes this branch first and creates no HostWindow.
    std::optional<PingRunOptions> ping; // --ping: the run without a window
    std::optional<QString> host;        // --host: ping it from the window
    std::optional<QString> screenshot;  // --screenshot
};

// The command line's options; a UsageError says why it cannot run. --help and
// --version print and exit here, as QCommandLineParser does.
CommandLine readCommandLine(QApplication &app)
{
    // The steps depend on their order: declare the options, parse them, refuse stray arguments,
    // then check values. Each failed check throws through refuse(), so a CommandLine that is
    // returned has passed them all.
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Lintaro: hosts the IP-Ping page.\n"
        "HOST is a host name, an IPv4 or an IPv6 address (::1, fe80::1%eth0).\n"
        "\n"
        "With --ping the page pings HOST without a window and prints its log. Exit status:\n"
        "  0  a reply came (with --count: at least one)\n"
        "  1  the echo went out and got no reply (timeout, an ICMP error)\n"
        "  2  anything else: unknown host, refused target, range error, bad option,\n"
        "     a page that cannot be created or does not apply; the reason is on stderr\n"
        "--size, --ttl and --timeout hold for this run only; the stored settings stay as they are.\n"
        "iputils' short forms mix with the long ones; of an option given twice, the last wins.\n"
        "Ctrl+C ends a counted run with the summary so far.\n"
        "Examples:\n"
        "  lintaro --ping HOST -c 5 -i 0.2 -W 1    five runs, 200 ms apart, 1 s for each reply\n"
        "  lintaro --ping HOST -w 10 -q            ping for 10 s, print only the summary\n"
        "  lintaro --ping HOST -D -s 100 -t 9      100 bytes, TTL 9, lines with UNIX times\n"
        "  lintaro --ping HOST --until-reply -w 60 wait up to a minute until HOST answers\n"
        "  lintaro --ping HOST -6                  ping a name over IPv6 (-4: IPv4) only\n"
        "  lintaro --ping HOST -c 3 --json         JSON Lines: each echo, then the summary"));
    cli.addHelpOption();
    cli.addVersionOption();
    const QCommandLineOption pageOpt(QStringLiteral("page"), QStringLiteral("Page library to load."), QStringLiteral("PATH"));
    const QCommandLineOption langOpt(QStringLiteral("lang"), QStringLiteral("Language of the page: en or de."), QStringLiteral("en|de"));
    // The default value given here lets the code below read --os-type without asking whether it
    // was set.
    const QCommandLineOption osOpt(QStringLiteral("os-type"), QStringLiteral("OsType passed to the page (1..18)."), QStringLiteral("N"), QString::number(PINVALE_OS_TYPE_LINUX));
    const QCommandLineOption maskOpt(QStringLiteral("valid-mask"), QStringLiteral("ValidOsMask passed to the page."), QStringLiteral("MASK"));
    const QCommandLineOption shotOpt(QStringLiteral("screenshot"), QStringLiteral("Save a PNG of the page and exit."), QStringLiteral("FILE"));
    const QCommandLineOption pingOpt(QStringLiteral("ping"), QStringLiteral("Ping HOST from the page without a window, print its log and exit."), QStringLiteral("HOST"));
    const QCommandLineOption hostOpt(QStringLiteral("host"), QStringLiteral("Open the window and ping HOST from the page."), QStringLiteral("HOST"));
    const QCommandLineOption sizeOpt(QStringLiteral("size"), QStringLiteral("With --ping: bytes of echo data, 0 to 65507."), QStringLiteral("N"));
    const QCommandLineOption ttlOpt(QStringLiteral("ttl"), QStringLiteral("With --ping: time to live of the request, 1 to 255."), QStringLiteral("N"));
    const QCommandLineOption timeoutOpt(QStringLiteral("timeout"), QStringLiteral("With --ping: milliseconds to wait for the reply, 1 to 2147483647."), QStringLiteral("MS"));
    const QCommandLineOption countOpt(QStringLiteral("count"), QStringLiteral("With --ping: run N times, then print the summary (1 to 2147483647)."), QStringLiteral("N"));
    const QCommandLineOption intervalOpt(QStringLiteral("interval"), QStringLiteral("With --ping: milliseconds from one run's start to the next, 0 to 3600000 (default 1000)."), QStringLiteral("MS"));
    // iputils' short forms in iputils' units; each is an option of its own, so that
    // the order of optionNames() says which of a pair came last.
    const QCommandLineOption countShortOpt(QStringLiteral("c"), QStringLiteral("As --count."), QStringLiteral("N"));
    const QCommandLineOption intervalShortOpt(QStringLiteral("i"), QStringLiteral("As --interval, in seconds (0.2 is 200 ms)."), QStringLiteral("S"));
    const QCommandLineOption timeoutShortOpt(QStringLiteral("W"), QStringLiteral("As --timeout, in seconds (0.5 is 500 ms)."), QStringLiteral("S"));
    const QCommandLineOption sizeShortOpt(QStringLiteral("s"), QStringLiteral("As --size."), QStringLiteral("N"));
    const QCommandLineOption ttlShortOpt(QStringLiteral("t"), QStringLiteral("As --ttl."), QStringLiteral("N"));
    const QCommandLineOption ipv4Opt(QStringLiteral("4"), QStringLiteral("With --ping: a name over IPv4 only; an IPv6 address is an error."));
    const QCommandLineOption ipv6Opt(QStringLiteral("6"), QStringLiteral("With --ping: a name over IPv6 only; an IPv4 address is an error."));
    const QCommandLineOption deadlineOpt(QStringLiteral("w"), QStringLiteral("With --ping: the whole run ends after S seconds, whatever the count, with the summary."), QStringLiteral("S"));
    const QCommandLineOption quietOpt(QStringLiteral("q"), QStringLiteral("With --ping: print only the summary."));
    const QCommandLineOption timestampOpt(QStringLiteral("D"), QStringLiteral("With --ping: begin each log line with [UNIX seconds.microseconds]."));
    const QCommandLineOption untilReplyOpt(QStringLiteral("until-reply"), QStringLiteral("With --ping: run every interval until the first reply (status 0), asking again for a name that does not resolve yet; with -w, status 1 when the deadline comes first."));
    const QCommandLineOption jsonOpt(QStringLiteral("json"), QStringLiteral("With --ping: one JSON object per line (echo, lookup, summary) instead of the log."));
    cli.addOptions({pageOpt, langOpt, osOpt, maskOpt, shotOpt, pingOpt, hostOpt, sizeOpt, ttlOpt, timeoutOpt,
                    countOpt, intervalOpt, countShortOpt, intervalShortOpt, timeoutShortOpt, sizeShortOpt,
                    ttlShortOpt, ipv4Opt, ipv6Opt, deadlineOpt, quietOpt, timestampOpt, untilReplyOpt, jsonOpt});
    // parse() only reports a bad option, whereas process() would print it and exit by itself.
    // Refusing here sends the message through complain() with status 2.
    if (!cli.parse(QApplication::arguments()))
        refuse(cli.errorText() + QStringLiteral("\nTry 'lintaro --help' for more information."));
    // Parsed above for the status of a bad option (2, not Qt's 1); here for --help, --help-all, --version.
    cli.process(app);
    // HOST is the value of --ping or --host, so a bare word such as "lintaro example" has no
    // meaning and is refused instead of ignored.
    if (!cli.positionalArguments().isEmpty())
        refuse(QStringLiteral("unexpected argument \"%1\"\nTry 'lintaro --help' for more information.")
                   .arg(cli.positionalArguments().constFirst()));

    CommandLine parsed;
    // The system locale is only the default; --lang below overrides it. Any language but German
    // gives English.
    parsed.languageId = QLocale::system().language() == QLocale::German ? 0 : 1;
    if (cli.isSet(langOpt)) {
        // Lower case first, so that "DE" is accepted too.
        const QString lang = cli.value(langOpt).toLower();
        if (lang != u"en" && lang != u"de")
            refuse(QStringLiteral("--lang is en or de, not \"%1\"").arg(lang));
        parsed.languageId = lang == u"en" ? 1 : 0;
    }
    parsed.osType = parseNumber(cli.value(osOpt), "os-type");
    // The cast undoes the signed return of parseNumber(), so a mask with the top bit set arrives
    // unchanged. Without the option the mask comes from IpPingPage.
    parsed.validMask = cli.isSet(maskOpt) ? uint32_t(parseNumber(cli.value(maskOpt), "valid-mask"))
                                          : IpPingPage.validOsMask;

    if (cli.isSet(pingOpt)) {
        // A reference into parsed.ping, so the assignments below fill the result directly.
        PingRunOptions &run = parsed.ping.emplace();
        run.host = cli.value(pingOpt);
        if (hasControlCharacter(run.host))
            refuse(QStringLiteral("--ping takes a host name or address without control characters"));
        // An option that was not given leaves its field empty, which is different from 0: "-s 0"
        // asks for no echo data, while no -s at all sets no size for this run.
        if (const auto given = lastGiven(cli, {QStringLiteral("size"), QStringLiteral("s")}))
            run.size = int32_t(parseInRange(given->second, given->first, 0, 65507));
        if (const auto given = lastGiven(cli, {QStringLiteral("ttl"), QStringLiteral("t")}))
            run.ttl = int32_t(parseInRange(given->second, given->first, 1, 255));
        // Both spellings end in milliseconds: "-W 0.5" and "--timeout 500" each store 500. The
        // upper bound INT32_MAX applies to the milliseconds, so the cast to int32_t loses nothing.
        if (const auto given = lastGiven(cli, {QStringLiteral("timeout"), QStringLiteral("W")}))
            run.timeout = int32_t(given->first == u"W" ? parseSeconds(given->second, given->first, 1, INT32_MAX)
                                                       : parseInRange(given->second, given->first, 1, INT32_MAX));
        if (const auto given = lastGiven(cli, {QStringLiteral("count"), QStringLiteral("c")}))
            run.count = parseInRange(given->second, given->first, 1, INT32_MAX);
        // Remembers which spelling won, so that the flood message below names the option the user
        // typed.
        QString intervalName = QStringLiteral("interval");
        if (const auto given = lastGiven(cli, {QStringLiteral("interval"), QStringLiteral("i")})) {
            intervalName = given->first;
            run.intervalMs = int32_t(given->first == u"i" ? parseSeconds(given->second, given->first, 0, 3600000)
                                                          : parseInRange(given->second, given->first, 0, 3600000));
        }
        // There is one spelling only, but lastGiven() still settles a repeated -w in favour of the
        // last.
        if (const auto given = lastGiven(cli, {QStringLiteral("w")}))
            run.deadlineMs = parseSeconds(given->second, given->first, 1, INT32_MAX);
        // The option's name is itself the number: "6" becomes 6. With neither flag family stays 0.
        if (const QString family = lastFlag(cli, {QStringLiteral("4"), QStringLiteral("6")}); !family.isEmpty())
            run.family = family.toInt();
        run.quiet = cli.isSet(quietOpt);
        run.timestamps = cli.isSet(timestampOpt);
        run.untilReply = cli.isSet(untilReplyOpt);
        run.json = cli.isSet(jsonOpt);
        // Checked once the interval is final, whichever spelling set it. For a user "-i 0.001"
        // gives 1 ms and is refused, while "-i 0.002" gives 2 ms and passes; root may go down to
        // 0. Without either option the default of 1000 stands.
        if (run.intervalMs < MinUserIntervalMs && ::geteuid() != 0)
            refuse(QStringLiteral("%1 below %2 ms floods the network; only root may do that")
                       .arg(dashed(intervalName))
                       .arg(MinUserIntervalMs));
    } else {
        // Refuses run options without --ping instead of dropping them silently. A new option that
        // only makes sense with --ping has to join this list as well as addOptions().
        for (const QCommandLineOption *option :
             {&sizeOpt, &ttlOpt, &timeoutOpt, &countOpt, &intervalOpt, &countShortOpt, &intervalShortOpt,
              &timeoutShortOpt, &sizeShortOpt, &ttlShortOpt, &ipv4Opt, &ipv6Opt, &deadlineOpt, &quietOpt, &timestampOpt,
              &untilReplyOpt, &jsonOpt}) {
            if (cli.isSet(*option))
                refuse(QStringLiteral("%1 goes with --ping").arg(dashed(option->names().constFirst())));
        }
    }
    if (cli.isSet(pageOpt))
        parsed.pagePath = cli.value(pageOpt);
    if (cli.isSet(hostOpt))
        parsed.host = cli.value(hostOpt);
    if (cli.isSet(shotOpt))
        parsed.screenshot = cli.value(shotOpt);
    return parsed;
}

// The parsed options, or why the command line cannot run.
std::variant<CommandLine, UsageError> parseCommandLine(QApplication &app)
{
    // Turns the exception into a value, so it does not travel past this function and main can tell
    // the two outcomes apart by type.
    try {
        return readCommandLine(app);
    } catch (const UsageError &error) {
        return error;
    }
}

// The run the command line asked for; its exit status.
int run(QApplication &app, const CommandLine &cli)
{
    // Without a screen no box can be answered: each is a line on standard error.
    const QString platformName = QGuiApplication::platformName();
    // The name is that of the platform Qt really started, so this also covers a QT_QPA_PLATFORM
    // set by the user. It comes before the library is loaded, so a box raised while loading or
    // creating the page is already redirected.
    if (platformName == u"offscreen" || platformName == u"minimal")
        TakeBoxesToStderr();

    // Declared outside the block that holds the window, so the library outlives every object that
    // may call into it.
    PluginLoader plugin;
    const QString pagePath = cli.pagePath.isEmpty() ? PluginLoader::defaultPagePath() : cli.pagePath;
    if (!plugin.load(pagePath))
        return complain(plugin.error());

    if (cli.ping) {
        const int code = RunPingFromPage(plugin, *cli.ping, cli.osType, cli.languageId, cli.validMask);
        // The status is kept in a local first, as the library is closed before returning.
        plugin.unload();
        return code;
    }

    // Failures leave through the end of this block, so that the page and Qt are torn down.
    int result = 0;
    {
        // The inner block ends the window's life before plugin.unload() below. If the window lived
        // on to the end of the function, its destructor would run after the page's code had been
        // unmapped.
        HostWindow host(plugin, cli.osType, cli.languageId, cli.validMask);
        host.show();
        if (!host.createPage()) {
            result = complain(QStringLiteral("the page in %1 could not be created").arg(pagePath));
        } else {
            // The ping starts before either branch below, so it applies to a screenshot as well as
            // to the window.
            if (cli.host)
                host.pingFromPage(*cli.host);
            if (cli.screenshot) {
                // The event loop does not run in this branch, so the pending show, layout and
                // paint events are handled here, before the page is grabbed.
                QApplication::processEvents();
                const QString &file = *cli.screenshot;
                // The file name is printed only after the image was saved, so a script can take
                // the line as proof of success. The flush matters because stdout may be buffered:
                // a full disk or a closed pipe can first show up there, and it turns the status
                // into 2.
                if (!host.page()->grab().save(file, "PNG"))
                    result = complain(QStringLiteral("cannot write %1").arg(file));
                else if (std::printf("%s\n", qPrintable(file)) < 0 || std::fflush(stdout) != 0)
                    result = complain(QStringLiteral("write error: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            } else {
                // Returns when the last window closes, as main sets setQuitOnLastWindowClosed, or
                // when something else quits the application.
                result = app.exec();
            }
        }
        // Reached after success, a failed save and a failed createPage() alike, while both the
        // window and the library still exist.
        host.freePage();
    }
    plugin.unload();
    return result;
}

} // namespace

// The order of the set-up matters: signals and the platform are settled before QApplication
// exists, the application's name and version before the options are parsed, since --version prints
// them.
int main(int argc, char **argv)
{
    // A plain look at argv, because the choice of platform has to be made before QApplication is
    // constructed, while the real parser needs that object.
    bool commandLineRun = false;
    // Accepts "--ping HOST" and "--ping=HOST". The 7 characters compared include the equals sign,
    // so a longer option that merely begins with "--ping" does not match.
    for (int i = 1; i < argc; ++i)
        commandLineRun = commandLineRun || qstrcmp(argv[i], "--ping") == 0 || qstrncmp(argv[i], "--ping=", 7) == 0;
    if (commandLineRun)
        PrepareCommandLineRun();
    // Offscreen lets Qt start without a display server. A platform the user has named in the
    // environment is left alone, even for a --ping run.
    if ((commandLineRun || !platform::HaveDisplay()) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Comes before the constructor, as Qt can already write notes while it starts.
    platform::KeepQtNotesOffStderr();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lintaro"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lintaro"));
    QApplication::setApplicationVersion(QStringLiteral(LINTARO_VERSION));
    platform::SetDesktopIdentity();
    QApplication::setQuitOnLastWindowClosed(true);

    const std::variant<CommandLine, UsageError> parsed = parseCommandLine(app);
    // A refused command line ends here with status 2, before a page library is loaded.
    if (const auto *error = std::get_if<UsageError>(&parsed))
        return complain(error->message);
    // The error case has returned, so the variant is sure to hold a CommandLine and std::get
    // cannot throw.
    return run(app, std::get<CommandLine>(parsed));
}
