// lintaro: the host application. Loads a page library, shows the page beside its
// own window, and takes part in the page's message protocol.
#include "host/HostWindow.h"
#include "host/PingRun.h"
#include "host/PluginLoader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

namespace {

bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

[[noreturn]] void fail(const QString &message, int code = 2)
{
    std::fprintf(stderr, "lintaro: %s\n", qPrintable(message));
    std::exit(code);
}

int32_t parseNumber(const QString &text, const char *option)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 0);
    if (!ok || value < INT32_MIN || value > UINT32_MAX)
        fail(QStringLiteral("--%1 wants a number, not \"%2\"").arg(QString::fromLatin1(option), text));
    return int32_t(uint32_t(value));
}

} // namespace

int main(int argc, char **argv)
{
    bool commandLineRun = false;
    for (int i = 1; i < argc; ++i)
        commandLineRun = commandLineRun || qstrcmp(argv[i], "--ping") == 0 || qstrncmp(argv[i], "--ping=", 7) == 0;
    if ((commandLineRun || !haveDisplay()) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lintaro"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lintaro"));
    QApplication::setQuitOnLastWindowClosed(true);

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Lintaro: hosts the IP-Ping page."));
    cli.addHelpOption();
    const QCommandLineOption pageOpt(QStringLiteral("page"), QStringLiteral("Page library to load."), QStringLiteral("PATH"));
    const QCommandLineOption langOpt(QStringLiteral("lang"), QStringLiteral("Language of the page: en or de."), QStringLiteral("en|de"));
    const QCommandLineOption osOpt(QStringLiteral("os-type"), QStringLiteral("OsType passed to the page (1..18)."), QStringLiteral("N"), QStringLiteral("13"));
    const QCommandLineOption maskOpt(QStringLiteral("valid-mask"), QStringLiteral("ValidOsMask passed to the page."), QStringLiteral("MASK"));
    const QCommandLineOption shotOpt(QStringLiteral("screenshot"), QStringLiteral("Save a PNG of the page and exit."), QStringLiteral("FILE"));
    const QCommandLineOption pingOpt(QStringLiteral("ping"), QStringLiteral("Ping HOST from the page, print its log and exit: 0 on a reply, 1 otherwise."), QStringLiteral("HOST"));
    const QCommandLineOption hostOpt(QStringLiteral("host"), QStringLiteral("Open the window and ping HOST from the page."), QStringLiteral("HOST"));
    cli.addOptions({pageOpt, langOpt, osOpt, maskOpt, shotOpt, pingOpt, hostOpt});
    cli.process(app);

    int32_t languageId = QLocale::system().language() == QLocale::German ? 0 : 1;
    if (cli.isSet(langOpt)) {
        const QString lang = cli.value(langOpt).toLower();
        if (lang != u"en" && lang != u"de")
            fail(QStringLiteral("--lang is en or de, not \"%1\"").arg(lang));
        languageId = lang == u"en" ? 1 : 0;
    }
    const int32_t osType = parseNumber(cli.value(osOpt), "os-type");
    const uint32_t validMask = cli.isSet(maskOpt) ? uint32_t(parseNumber(cli.value(maskOpt), "valid-mask"))
                                                  : IpPingPage.validOsMask;

    PluginLoader plugin;
    const QString pagePath = cli.isSet(pageOpt) ? cli.value(pageOpt) : PluginLoader::defaultPagePath();
    if (!plugin.load(pagePath))
        fail(plugin.error());

    if (cli.isSet(pingOpt)) {
        const int code = RunPingFromPage(plugin, cli.value(pingOpt), osType, languageId, validMask);
        plugin.unload();
        return code;
    }

    int result = 0;
    {
        HostWindow host(plugin, osType, languageId, validMask);
        host.show();
        if (!host.createPage())
            fail(QStringLiteral("the page in %1 could not be created").arg(pagePath), 1);

        if (cli.isSet(hostOpt))
            host.pingFromPage(cli.value(hostOpt));
        if (cli.isSet(shotOpt)) {
            QApplication::processEvents();
            const QString file = cli.value(shotOpt);
            if (!host.page()->grab().save(file, "PNG"))
                fail(QStringLiteral("cannot write %1").arg(file));
            std::printf("%s\n", qPrintable(file));
        } else {
            result = app.exec();
        }
        host.freePage();
    }
    plugin.unload();
    return result;
}
