#include "widgets/UpDown.h"

#include "core/handlers.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <optional>

namespace platform {

namespace {

// The delays QAbstractButton uses for its auto-repeat.
constexpr int repeatDelayMs = 300;
constexpr int repeatIntervalMs = 100;

// Optional minus and decimal digits only: "1e3", " 5" or "0x10" are not plain.
std::optional<int64_t> plainInteger(const QString &text)
{
    const qsizetype digitsFrom = text.startsWith(u'-') ? 1 : 0;
    if (text.size() == digitsFrom || text.size() - digitsFrom > 18)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    return text.toLongLong();
}

// A screen reader hears the arrows as what they are, a spin button (a Windows up-down's role too).
QAccessibleInterface *upDownAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(TUpDown::staticMetaObject.className()) && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::SpinBox);
    return nullptr;
}

} // namespace

TUpDown::TUpDown(QWidget *parent) : QWidget(parent)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(upDownAccessible);
        return true;
    }();
    (void)accessibleInstalled;
    // Tab reaches it; a click leaves the focus in the edit.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    repeat_.setSingleShot(false);
    connect(&repeat_, &QTimer::timeout, this, &TUpDown::repeat);
}

void TUpDown::SetAssociate(QLineEdit *edit)
{
    if (associate_)
        associate_->removeEventFilter(this);
    associate_ = edit;
    if (associate_)
        associate_->installEventFilter(this);
}

namespace {
bool isArrowKey(const QKeyEvent *key)
{
    return (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}
} // namespace

bool TUpDown::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: the edit also reports here while it is being destroyed.
    const bool key = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
    if (key && arrowKeys_ && isEnabled() && watched == associate_) {
        const auto *press = static_cast<QKeyEvent *>(event);
        if (isArrowKey(press)) {
            if (event->type() == QEvent::KeyPress)
                stepGuarded(press->key() == Qt::Key_Up);
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TUpDown::Step(bool up)
{
    int64_t start = position_;
    if (associate_)
        if (const auto number = plainInteger(associate_->text()))
            start = *number;
    const int64_t low = std::min(min_, max_);
    const int64_t high = std::max(min_, max_);
    const int64_t stepped = up ? start + increment_ : start - increment_;
    position_ = int32_t(std::clamp(stepped, low, high));
    if (!associate_)
        return;
    const QString text = QString::number(position_);
    if (associate_->text() != text)
        associate_->setText(text);
}

QRect TUpDown::partRect(Part part) const
{
    const int upHeight = height() / 2;
    if (part == Part::Up)
        return {0, 0, width(), upHeight};
    return {0, upHeight, width(), height() - upHeight};
}

TUpDown::Part TUpDown::partAt(const QPoint &pos) const
{
    if (partRect(Part::Up).contains(pos))
        return Part::Up;
    if (partRect(Part::Down).contains(pos))
        return Part::Down;
    return Part::None;
}

void TUpDown::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    for (const Part part : {Part::Up, Part::Down}) {
        QStyleOptionButton button;
        button.initFrom(this);
        button.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        button.rect = partRect(part);
        const bool down = pressed_ == part && pressedInside_;
        button.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
        if (underMouse() && partAt(mapFromGlobal(QCursor::pos())) == part)
            button.state |= QStyle::State_MouseOver;
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &button, &painter, this);

        QStyleOption arrow;
        arrow.initFrom(this);
        arrow.state &= ~QStyle::State_HasFocus;
        const int inset = std::max(1, std::min(button.rect.width(), button.rect.height()) / 5);
        arrow.rect = button.rect.adjusted(inset, inset, -inset, -inset);
        if (down)
            arrow.rect.translate(1, 1);
        style()->drawPrimitive(part == Part::Up ? QStyle::PE_IndicatorArrowUp
                                                : QStyle::PE_IndicatorArrowDown,
                               &arrow, &painter, this);
    }
    if (hasFocus()) {
        // Many styles draw a focus rectangle only after keyboard navigation, and on
        // arrows this small it vanishes: frame the whole control in the highlight colour.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

void TUpDown::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressed_ = partAt(event->position().toPoint());
    pressedInside_ = pressed_ != Part::None;
    update();
    if (pressed_ == Part::None)
        return;
    repeat_.start(repeatDelayMs);
    stepGuarded(pressed_ == Part::Up);
}

void TUpDown::mouseMoveEvent(QMouseEvent *event)
{
    // As with a push button: dragging off the arrow pauses the repeat, back on resumes it.
    const bool inside = pressed_ != Part::None && partAt(event->position().toPoint()) == pressed_;
    if (inside != pressedInside_) {
        pressedInside_ = inside;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void TUpDown::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        release();
    else
        QWidget::mouseReleaseEvent(event);
}

void TUpDown::repeat()
{
    // A box opened by the edit's change handler takes the mouse, and its release never
    // reaches us: stop rather than step behind it.
    const QWidget *modal = QApplication::activeModalWidget();
    if (pressed_ == Part::None || (modal && modal != window())) {
        release();
        return;
    }
    repeat_.setInterval(repeatIntervalMs);
    if (pressedInside_)
        stepGuarded(pressed_ == Part::Up);
}

void TUpDown::stepGuarded(bool up)
{
    Guarded([this, up] {
        try {
            Step(up);
        } catch (...) {
            // The error box takes the mouse release; repeating behind it would stack boxes.
            release();
            throw;
        }
    });
}

void TUpDown::release()
{
    repeat_.stop();
    if (pressed_ != Part::None) {
        pressed_ = Part::None;
        pressedInside_ = false;
        update();
    }
}

void TUpDown::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        stepGuarded(event->key() == Qt::Key_Up);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TUpDown::focusInEvent(QFocusEvent *event)
{
    update();
    QWidget::focusInEvent(event);
}

void TUpDown::focusOutEvent(QFocusEvent *event)
{
    update();
    QWidget::focusOutEvent(event);
}

void TUpDown::hideEvent(QHideEvent *event)
{
    release();
    QWidget::hideEvent(event);
}

void TUpDown::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        release();
    QWidget::changeEvent(event);
}

} // namespace platform
