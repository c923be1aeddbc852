#pragma once
// The image button: a normal and a mouse-over image, an optional caption, a hint
// shown as tool tip, a Tag, and a click.
#include <QPixmap>
#include <QToolButton>
#include <cstdint>

namespace platform {

class THotSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit THotSpeedButton(QWidget *parent = nullptr);

    void SetImages(const QPixmap &normal, const QPixmap &hot);
    // The caption may carry '&' before its access key; the key clicks the button.
    void SetCaption(const QString &caption);
    [[nodiscard]] QString Caption() const { return caption_; }
    void SetHint(const QString &hint) { setToolTip(hint); }
    [[nodiscard]] QString Hint() const { return toolTip(); }
    int32_t Tag = 0;

    // Where the caption is drawn: right of the image, to the button's edge.
    [[nodiscard]] QRect CaptionRect() const;

    static constexpr int DefaultWidth = 36;
    static constexpr int DefaultHeight = 36;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showImage(bool hot);
    QPixmap normal_;
    QPixmap hot_;
    QString caption_;
};

} // namespace platform
