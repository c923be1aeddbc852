#pragma once
// The form framework's anchors: controls placed in pixels keep their distance to the
// edges of their form that they are anchored to.
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace platform {

enum Anchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

class AnchorLayout {
public:
    void setAnchors(QWidget *control, int anchors);
    // Takes the present geometry of every anchored control as its design position.
    void capture(const QSize &formSize);
    // Moves and stretches the anchored controls for a new client size.
    void apply(const QSize &formSize);

private:
    struct Rule {
        QPointer<QWidget> control;
        int anchors = akLeft | akTop;
        int right = 0;  // distance of the right edge from the form's right edge
        int bottom = 0; // likewise for the bottom edge
    };
    QList<Rule> rules_;
    bool captured_ = false; // no design positions yet: nothing to keep
};

} // namespace platform
