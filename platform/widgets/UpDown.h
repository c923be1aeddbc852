#pragma once
// TUpDown: two small arrow buttons, up above down, bound to a QLineEdit. Unlike a
// QSpinBox it leaves the edit alone until an arrow is used, so the edit keeps
// whatever text the user types.
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>

namespace platform {

class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget *parent = nullptr);

    // Up and Down in the edit step it as the arrows do (ArrowKeys, on by default).
    void SetAssociate(QLineEdit *edit);
    void SetMin(int32_t min) { min_ = min; }
    void SetMax(int32_t max) { max_ = max; }
    void SetIncrement(int32_t increment) { increment_ = increment; }
    // The start when the edit holds no plain integer; every step updates it.
    // Setting it does not touch the edit.
    void SetPosition(int32_t position) { position_ = position; }
    [[nodiscard]] int32_t Position() const { return position_; }
    void SetArrowKeys(bool on) { arrowKeys_ = on; }

    // One arrow step: from the edit's number if it is a plain integer, else from
    // Position; clamped to Min..Max; written to the edit as plain digits.
    void Step(bool up);

    [[nodiscard]] QSize sizeHint() const override { return {17, 19}; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class Part { None, Up, Down };
    [[nodiscard]] QRect partRect(Part part) const;
    [[nodiscard]] Part partAt(const QPoint &pos) const;
    void repeat();
    void stepGuarded(bool up);
    void release();

    QPointer<QLineEdit> associate_;
    int32_t min_ = 0;
    int32_t max_ = 100;
    int32_t increment_ = 1;
    int32_t position_ = 0;
    Part pressed_ = Part::None;
    bool pressedInside_ = false;
    bool arrowKeys_ = true;
    QTimer repeat_;
};

} // namespace platform
