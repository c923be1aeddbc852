#include "widgets/application.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <optional>

namespace platform {

namespace {

// Qt's SVG icon engine parses the whole file as soon as an icon is made of it, and
// most runs never draw the icon: a command-line run, a page whose window stays
// offscreen. This engine makes the real icon at the first request for a picture, a
// size or its state, and hands every request on to it unchanged.
class DeferredIconEngine final : public QIconEngine {
public:
    DeferredIconEngine() = default;

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, 1.0, mode, state);
    }
    // QIcon asks for the size in device pixels; the real icon takes it in logical ones.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size / scale, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    // Asked by every setWindowIcon. The file is compiled in and the package depends
    // on the SVG plugin, so the icon is there until the real one says otherwise.
    bool isNull() override { return icon_ && icon_->isNull(); }
    QIconEngine *clone() const override { return new DeferredIconEngine(*this); }

private:
    DeferredIconEngine(const DeferredIconEngine &other) : QIconEngine(other), icon_(other.icon_) {}

    const QIcon &icon()
    {
        if (!icon_) // the installed menu icon, compiled in; drawing it takes Qt's SVG plugin (libqt6svg6)
            icon_.emplace(QStringLiteral(":/lintaro/org.morvane.lintaro.svg"));
        return *icon_;
    }

    std::optional<QIcon> icon_;
};

} // namespace

QString DesktopEntryId()
{
    return QStringLiteral("org.morvane.lintaro");
}

QIcon ApplicationIcon()
{
    return QIcon(new DeferredIconEngine);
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
