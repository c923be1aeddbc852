#include "widgets/screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace platform {

namespace {
std::function<int()> &source()
{
    static std::function<int()> fn;
    return fn;
}
} // namespace

int ScreenLogPixelsX()
{
    if (source())
        return source()();
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? int(std::lround(screen->logicalDotsPerInchX())) : 96;
}

void setScreenDpiSource(std::function<int()> fn)
{
    source() = std::move(fn);
}

} // namespace platform
