#include "widgets/application.h"

#include <QGuiApplication>

namespace platform {

QString DesktopEntryId()
{
    return QStringLiteral("org.morvane.lintaro");
}

QIcon ApplicationIcon()
{
    // The installed menu icon, compiled in; drawing it takes Qt's SVG plugin (libqt6svg6).
    return QIcon(QStringLiteral(":/lintaro/org.morvane.lintaro.svg"));
}

void SetDesktopIdentity()
{
    QGuiApplication::setDesktopFileName(DesktopEntryId());
    // Qt's X11 plugin reads the WM_CLASS instance name from here when it maps the first
    // window; the class stays the program's name. A name set by the user wins.
    if (qEnvironmentVariableIsEmpty("RESOURCE_NAME"))
        qputenv("RESOURCE_NAME", DesktopEntryId().toLatin1());
    QGuiApplication::setWindowIcon(ApplicationIcon());
}

} // namespace platform
