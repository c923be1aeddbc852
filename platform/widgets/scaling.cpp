/*
 * Scales a form and its direct children by m/d for another screen density, changing size limits,
 * geometry, fonts, button icons and combo item heights. Children are handled first and the form
 * last, each from its size before the limits changed. Results are rounded to whole pixels, so
 * repeated calls can accumulate rounding.
 */
#include "widgets/scaling.h"

#include "widgets/ComboBox.h"

#include <QAbstractButton>
#include <QFont>
#include <QWidget>
#include <algorithm>
#include <cstdint>

namespace platform {

namespace {
// Adding half the divisor, with the value's sign, rounds to nearest: 5 by 5/4 is (25 + 2) / 4 = 6.
int scaled(int value, int m, int d)
{
    return int((int64_t(value) * m + (value >= 0 ? d / 2 : -d / 2)) / d);
}

void scaleFont(QWidget *w, int m, int d)
{
    QFont f = w->font();
    if (f.pixelSize() > 0)
        f.setPixelSize(std::max(1, scaled(f.pixelSize(), m, d)));
    else if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * m / d);
    w->setFont(f);
}


// Size constraints scale with the size, or a fixed-size widget would keep its old size.
void scaleConstraints(QWidget *w, int m, int d)
{
    auto scaleLimit = [&](int v) { return v >= QWIDGETSIZE_MAX ? v : scaled(v, m, d); };
    const QSize lo = w->minimumSize(), hi = w->maximumSize();
    w->setMinimumSize(0, 0);
    w->setMaximumSize(scaleLimit(hi.width()), scaleLimit(hi.height()));
    w->setMinimumSize(scaled(lo.width(), m, d), scaled(lo.height(), m, d));
}
} // namespace

void ScaleBy(QWidget *form, int m, int d)
{
    // A ratio that is not positive leaves the form untouched and keeps zero out of the divisions.
    if (m <= 0 || d <= 0)
        return;
    const QList<QWidget *> children = form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (child->isWindow())
            continue; // menus and dialogs place themselves
        const QRect g = child->geometry();
        scaleConstraints(child, m, d);
        // Edges rather than sizes scale, so that controls that meet still meet.
        const int left = scaled(g.x(), m, d), top = scaled(g.y(), m, d);
        child->setGeometry(left, top, scaled(g.x() + g.width(), m, d) - left, scaled(g.y() + g.height(), m, d) - top);
        if (child->testAttribute(Qt::WA_SetFont))
            scaleFont(child, m, d);
        // An item height of 0 or less is left alone; a positive one stays at least 1, so later
        // scaling still applies to it.
        if (auto *combo = qobject_cast<TComboBox *>(child); combo && combo->ItemHeight() > 0)
            combo->SetItemHeight(std::max(1, scaled(combo->ItemHeight(), m, d)));
        if (auto *button = qobject_cast<QAbstractButton *>(child)) {
            const QSize icon = button->iconSize();
            button->setIconSize(QSize(scaled(icon.width(), m, d), scaled(icon.height(), m, d)));
        }
    }
    scaleFont(form, m, d);
    // Taken before scaleConstraints, which may already resize the form; otherwise the ratio could
    // be applied to a changed size.
    const QSize size = form->size();
    scaleConstraints(form, m, d);
    form->resize(scaled(size.width(), m, d), scaled(size.height(), m, d));
}

} // namespace platform
