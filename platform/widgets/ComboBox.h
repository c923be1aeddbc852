#pragma once
// A drop-down list whose field and list are drawn in the colour given, as a
// Windows list box of that colour is: most styles paint a non-editable QComboBox
// as a push button in the button colour.
#include <QComboBox>

namespace platform {

class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget *parent = nullptr);

    // The background of the field and of the opened list.
    void SetColor(const QColor &colour);
    // The height of a row of the opened list in pixels, as the layout gives it; 0
    // leaves it to the style, whose rows at a high DPI are the screen's, not the page's.
    void SetItemHeight(int height);
    [[nodiscard]] int ItemHeight() const { return itemHeight_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int itemHeight_ = 0;
};

} // namespace platform
