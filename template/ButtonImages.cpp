// The button images are drawn here rather than shipped as bitmaps: a white
// symbol on a blue square, each with a lighter twin for the mouse-over state.
#include "MainTippU.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The numeric values are never used; kSymbols below decides which image index shows which symbol.
enum class Symbol { Tick, Undo, Info, Question, Cross, Diskette };

// Paints the blue square first and the symbol over it. Line symbols use the round white pen; solid
// parts switch to no pen and a white brush, so that no outline thickens them.
QPixmap drawImage(Symbol symbol, bool hot)
{
    QPixmap image(32, 32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(hot ? QColor(84, 146, 240) : QColor(22, 86, 196));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 4, 4);

    QPen pen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (symbol) {
    case Symbol::Tick: {
        QPainterPath path;
        path.moveTo(8, 16.5);
        path.lineTo(13.5, 22);
        path.lineTo(24, 10);
        p.drawPath(path);
        break;
    }
    case Symbol::Undo: {
        QPainterPath path;
        path.moveTo(23, 19);
        path.cubicTo(23, 10, 14, 8.5, 10, 13);
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        QPolygonF head;
        head << QPointF(6, 9) << QPointF(14.5, 12.5) << QPointF(7.5, 17.5);
        p.drawPolygon(head);
        // The head was filled without a pen; unless the pen comes back, the base line below would
        // not be drawn.
        p.setPen(pen);
        p.drawLine(QPointF(8, 24), QPointF(24, 24));
        break;
    }
    case Symbol::Info: {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 8.5), 2.3, 2.3);
        p.drawRoundedRect(QRectF(14, 13, 4, 12), 1, 1);
        p.drawRect(QRectF(12, 13, 4, 2.2));
        p.drawRect(QRectF(12, 23, 8, 2.2));
        break;
    }
    case Symbol::Question: {
        QPainterPath path;
        path.moveTo(11, 12);
        path.cubicTo(11, 6, 21, 6, 21, 11.5);
        path.cubicTo(21, 15.5, 16, 15, 16, 19.5);
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 24.5), 2.1, 2.1);
        break;
    }
    case Symbol::Cross:
        p.drawLine(QPointF(10, 10), QPointF(22, 22));
        p.drawLine(QPointF(22, 10), QPointF(10, 22));
        break;
    case Symbol::Diskette: {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        QPainterPath body;
        body.moveTo(7, 7);
        body.lineTo(22, 7);
        body.lineTo(25, 10);
        body.lineTo(25, 25);
        body.lineTo(7, 25);
        body.closeSubpath();
        p.drawPath(body);
        // The label and shutter areas look cut out because they repeat the square's own colour.
        // Change these two blues together with those at the top.
        p.setBrush(hot ? QColor(84, 146, 240) : QColor(22, 86, 196));
        p.drawRect(QRectF(11, 7, 9, 6));
        p.drawRect(QRectF(10, 17, 12, 8));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(16, 8, 2.5, 4));
        break;
    }
    }
    return image;
}

} // namespace

namespace {
// The order fixes the image numbers: entry n serves index 2n (normal) and 2n + 1 (mouse-over).
// Index 6 gives 6 / 2 = 3, the question mark, and 7 its lighter twin.
constexpr Symbol kSymbols[] = {Symbol::Tick, Symbol::Undo, Symbol::Info, Symbol::Question, Symbol::Cross, Symbol::Diskette};
} // namespace

QPixmap TImageList::Image(int index) const
{
    // Six symbols times two versions must fill the twelve slots, or index / 2 could run past the
    // table.
    static_assert(std::size(kSymbols) * 2 == std::tuple_size_v<decltype(images_)>);
    if (index < 0 || index >= Count())
        return QPixmap();
    // Drawn on first request: a page uses only some of them, and a run without a
    // window draws none of the others.
    QPixmap &image = images_[std::size_t(index)];
    // A null pixmap marks a slot not drawn yet. The array is mutable so that this const method can
    // fill it.
    if (image.isNull())
        image = drawImage(kSymbols[index / 2], index % 2 != 0);
    return image;
}
