/*
 * Answers questions about the display and filters Qt's log output. The density goes through a seam
 * whose default asks the primary screen on each call, while HaveDisplay reads only the environment
 * and so works before an application object exists.
 */
#include "widgets/screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {
class PrimaryScreen final : public DpiSource {
public:
    int logPixelsX() override
    {
        const QScreen *screen = QGuiApplication::primaryScreen();
        // Rounds the fractional density to an integer; without a screen the result is 96.
        return screen ? int(std::lround(screen->logicalDotsPerInchX())) : 96;
    }
};

DpiSource &primaryScreen()
{
    static PrimaryScreen screen;
    return screen;
}
} // namespace

Seam<DpiSource> &dpiSeam()
{
    static Seam<DpiSource> seam(primaryScreen);
    return seam;
}

int ScreenLogPixelsX()
{
    return dpiSeam().get().logPixelsX();
}

void KeepQtNotesOffStderr()
{
    if (!qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        return;
    // The static installs the handler once and keeps the previous one for forwarding; a second
    // installation would return this handler itself.
    static const QtMessageHandler qtDefault = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (type != QtCriticalMsg && type != QtFatalMsg)
                return;
            if (qtDefault)
                qtDefault(type, context, message);
            else
                std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
        });
}

bool HaveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace platform
