#include "widgets/HotSpeedButton.h"

#include <QEnterEvent>
#include <QKeySequence>

namespace platform {

THotSpeedButton::THotSpeedButton(QWidget *parent) : QToolButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus); // a speed button takes no keyboard focus
    setIconSize(QSize(32, 32));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    resize(DefaultWidth, DefaultHeight);
}

void THotSpeedButton::SetImages(const QPixmap &normal, const QPixmap &hot)
{
    normal_ = normal;
    hot_ = hot;
    showImage(underMouse() && isEnabled());
}

void THotSpeedButton::SetCaption(const QString &caption)
{
    caption_ = caption;
    setText(caption); // QAbstractButton takes the '&' as its mnemonic
    setToolButtonStyle(caption.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

void THotSpeedButton::enterEvent(QEnterEvent *event)
{
    showImage(isEnabled());
    QToolButton::enterEvent(event);
}

void THotSpeedButton::leaveEvent(QEvent *event)
{
    showImage(false);
    QToolButton::leaveEvent(event);
}

void THotSpeedButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        showImage(isEnabled() && underMouse());
    QToolButton::changeEvent(event);
}

void THotSpeedButton::showImage(bool hot)
{
    const QPixmap &image = hot && !hot_.isNull() ? hot_ : normal_;
    setIcon(QIcon(image));
}

} // namespace platform
