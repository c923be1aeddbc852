/*
 * Turns numbers stored on controls into Qt's focus chain. SetTabOrder only records the number, so
 * ApplyTabOrder has to run after the numbers and focus policies are set.
 */
#include "widgets/taborder.h"

#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace platform {

void SetTabOrder(QWidget *control, int order)
{
    control->setProperty("tabOrder", order);
}

void ApplyTabOrder(QWidget *form)
{
    QList<QWidget *> chain;
    for (QWidget *w : form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // Controls without a number or not reachable by Tab stay out of the chain.
        if (w->property("tabOrder").isValid() && w->focusPolicy() & Qt::TabFocus)
            chain.append(w);
    }
    std::stable_sort(chain.begin(), chain.end(), [](QWidget *a, QWidget *b) {
        return a->property("tabOrder").toInt() < b->property("tabOrder").toInt();
    });
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

} // namespace platform
