/*
 * Holds controls at fixed distances from the form edges they are anchored to: setAnchors registers
 * them, capture measures their right and bottom margins at the design size, and apply turns those
 * margins back into geometry. A control registered after capture has margins of 0 until the next
 * capture.
 */
#include "widgets/anchors.h"

#include <algorithm>

namespace platform {

void AnchorLayout::setAnchors(QWidget *control, int anchors)
{
    for (Rule &rule : rules_) {
        if (rule.control == control) {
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
        // Starts from the present geometry, so an axis without a right or bottom anchor keeps its
        // values. With x 20, right margin 10 and both side anchors, a form 200 wide gives width
        // 170.
        QRect g = rule.control->geometry();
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

} // namespace platform
