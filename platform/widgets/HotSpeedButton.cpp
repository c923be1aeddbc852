#include "widgets/HotSpeedButton.h"

#include <QEnterEvent>
#include <QKeySequence>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <algorithm>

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

namespace {
// Image and caption are placed in the page's pixels, which scale with it: the style's
// margins are the screen's, and at a high DPI without scaling they elide the caption.
int imageMargin(const QSize &button, const QSize &image)
{
    return std::max(0, (button.height() - image.height()) / 2);
}
} // namespace

QRect THotSpeedButton::CaptionRect() const
{
    const int margin = imageMargin(size(), iconSize());
    const int left = margin + iconSize().width() + std::max(1, iconSize().width() / 8);
    return QRect(left, 0, std::max(0, width() - left), height());
}

void THotSpeedButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The style draws the panel (raised under the mouse, sunk when pressed); we draw the rest.
    QStyleOptionToolButton panel = option;
    panel.text.clear();
    panel.icon = QIcon();
    panel.toolButtonStyle = Qt::ToolButtonIconOnly;
    painter.drawComplexControl(QStyle::CC_ToolButton, panel);

    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    const QPixmap image = icon().pixmap(iconSize(), devicePixelRatio(), mode);
    const int margin = imageMargin(size(), iconSize());
    const int imageLeft = caption_.isEmpty() ? (width() - iconSize().width()) / 2 : margin;
    painter.drawPixmap(QRect(QPoint(imageLeft, (height() - iconSize().height()) / 2), iconSize()), image);
    if (caption_.isEmpty())
        return;
    int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    flags |= style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
    painter.drawItemText(CaptionRect(), flags, palette(), isEnabled(), caption_, QPalette::ButtonText);
}

void THotSpeedButton::showImage(bool hot)
{
    const QPixmap &image = hot && !hot_.isNull() ? hot_ : normal_;
    setIcon(QIcon(image));
}

} // namespace platform
