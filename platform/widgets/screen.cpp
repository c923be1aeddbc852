#include "widgets/screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace platform {

namespace {
class PrimaryScreen final : public DpiSource {
public:
    int logPixelsX() override
    {
        const QScreen *screen = QGuiApplication::primaryScreen();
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

bool HaveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace platform
