#include "widgets/ComboBox.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace platform {

TComboBox::TComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(false);
}

void TComboBox::SetColor(const QColor &colour)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Base, colour);
    setPalette(pal);
    // The list is a window of its own, which the combo box's palette does not reach;
    // styles that draw it as a menu take the window colour.
    QWidget *list = view()->window();
    for (QWidget *w : {list, static_cast<QWidget *>(view())}) {
        QPalette listPal = w->palette();
        listPal.setColor(QPalette::Base, colour);
        listPal.setColor(QPalette::Window, colour);
        w->setPalette(listPal);
    }
}

void TComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The text field, as an editable combo box draws it, in the base colour.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    painter.fillRect(field, palette().brush(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Base));
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

} // namespace platform
