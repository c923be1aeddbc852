#include "widgets/ComboBox.h"

#include <QAbstractItemView>
#include <QStyledItemDelegate>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

namespace platform {

namespace {
// Rows of the list as high as the combo box says, drawn as list rows.
class RowDelegate final : public QStyledItemDelegate {
public:
    explicit RowDelegate(TComboBox *combo) : QStyledItemDelegate(combo), combo_(combo) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (combo_->ItemHeight() > 0)
            size.setHeight(combo_->ItemHeight());
        return size;
    }

private:
    TComboBox *combo_;
};
} // namespace

TComboBox::TComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(false);
    setItemDelegate(new RowDelegate(this));
}

void TComboBox::SetItemHeight(int height)
{
    itemHeight_ = std::max(0, height);
    view()->doItemsLayout();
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
