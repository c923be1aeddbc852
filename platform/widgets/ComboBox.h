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

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace platform
