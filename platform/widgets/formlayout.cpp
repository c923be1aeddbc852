/*
 * Lays out a form in pixels: anchored controls follow its edges on resize, ScaleBy multiplies the
 * whole form by m/d, and numbered controls are linked into a focus chain. Margins in AnchorLayout
 * are pixels of the size given to capture, and ScaleBy does not touch them, so they need capturing
 * again after scaling. SetTabOrder stores only a number, which takes effect when ApplyTabOrder
 * runs.
 */
#include "widgets/formlayout.h"

#include <QAbstractButton>
#include <QFont>
#include <algorithm>

namespace platform {

void AnchorLayout::setAnchors(QWidget *control, int anchors)
{
    for (Rule &rule : rules_) {
        if (rule.control == control) {
            // Changing the anchors of a known control keeps its captured margins, so no new
            // capture is needed.
            rule.anchors = anchors;
            return;
        }
    }
    rules_.append(Rule{control, anchors, 0, 0});
}

void AnchorLayout::capture(const QSize &formSize)
{
    captured_ = true;
    for (Rule &rule : rules_) {
        // The QPointer turns null when its control is destroyed; the rule stays in the list and is
        // skipped.
        if (!rule.control)
            continue;
        const QRect g = rule.control->geometry();
        rule.right = formSize.width() - (g.x() + g.width());
        rule.bottom = formSize.height() - (g.y() + g.height());
    }
}

void AnchorLayout::apply(const QSize &formSize)
{
    if (!captured_)
        return;
    for (const Rule &rule : rules_) {
        if (!rule.control)
            continue;
        QRect g = rule.control->geometry();
        // Both side anchors stretch the control, and the width stops at 0 when the form is too
        // narrow. Right alone moves it: width 50 and margin 10 in a form 300 wide put its left at
        // 240.
        if ((rule.anchors & akRight) && (rule.anchors & akLeft))
            g.setWidth(std::max(0, formSize.width() - rule.right - g.x()));
        else if (rule.anchors & akRight)
            g.moveLeft(formSize.width() - rule.right - g.width());
        if ((rule.anchors & akBottom) && (rule.anchors & akTop))
            g.setHeight(std::max(0, formSize.height() - rule.bottom - g.y()));
        else if (rule.anchors & akBottom)
            g.moveTop(formSize.height() - rule.bottom - g.height());
        rule.control->setGeometry(g);
    }
}

namespace {
// Multiplies in 64 bits and rounds halves away from zero, since integer division truncates: 7 by
// 3/2 is (21 + 1) / 2 = 11, and -7 gives -11. Needs d above 0.
int scaled(int value, int m, int d)
{
    return int((int64_t(value) * m + (value >= 0 ? d / 2 : -d / 2)) / d);
}

void scaleFont(QWidget *w, int m, int d)
{
    // A font sized in points reports a pixel size of -1, so the unit in use decides which size is
    // scaled. The floor of 1 keeps the pixel size valid.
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
    // The old minimum is lifted first so that it cannot conflict with a smaller new maximum.
    // QWIDGETSIZE_MAX means unlimited and stays as it is.
    w->setMinimumSize(0, 0);
    w->setMaximumSize(scaleLimit(hi.width()), scaleLimit(hi.height()));
    w->setMinimumSize(scaled(lo.width(), m, d), scaled(lo.height(), m, d));
}
} // namespace

void ScaleBy(QWidget *form, int m, int d)
{
    if (m <= 0 || d <= 0)
        return;
    const QList<QWidget *> children = form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (child->isWindow())
            continue; // menus and dialogs place themselves
        // Read before the constraints change, because new limits can resize the child at once.
        const QRect g = child->geometry();
        scaleConstraints(child, m, d);
        // Edges rather than sizes scale, so that controls that meet still meet.
        const int left = scaled(g.x(), m, d), top = scaled(g.y(), m, d);
        // At 3/2, neighbours spanning 0 to 5 and 5 to 10 become 0 to 8 and 8 to 15: widths 8 and
        // 7, without a gap.
        child->setGeometry(left, top, scaled(g.x() + g.width(), m, d) - left, scaled(g.y() + g.height(), m, d) - top);
        // Other children inherit the form's font, scaled below; setting it here would pin their
        // size.
        if (child->testAttribute(Qt::WA_SetFont))
            scaleFont(child, m, d);
        if (auto *button = qobject_cast<QAbstractButton *>(child)) {
            const QSize icon = button->iconSize();
            button->setIconSize(QSize(scaled(icon.width(), m, d), scaled(icon.height(), m, d)));
        }
    }
    scaleFont(form, m, d);
    const QSize size = form->size();
    scaleConstraints(form, m, d);
    form->resize(scaled(size.width(), m, d), scaled(size.height(), m, d));
}

void SetTabOrder(QWidget *control, int order)
{
    control->setProperty("tabOrder", order);
}

void ApplyTabOrder(QWidget *form)
{
    QList<QWidget *> chain;
    for (QWidget *w : form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (w->property("tabOrder").isValid() && w->focusPolicy() & Qt::TabFocus)
            chain.append(w);
    }
    // Equal numbers keep the order of the child list, because the sort is stable.
    std::stable_sort(chain.begin(), chain.end(), [](QWidget *a, QWidget *b) {
        return a->property("tabOrder").toInt() < b->property("tabOrder").toInt();
    });
    // Each call puts a control behind its predecessor, so the pairs must be linked front to back.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

QFont TahomaFont(int pixelHeight, bool bold)
{
    QFont f;
    // Tahoma is narrow; where it is missing, a condensed face keeps the layout's widths.
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow"),
                   QStringLiteral("DejaVu Sans")});
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    return f;
}

} // namespace platform
