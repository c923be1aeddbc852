#pragma once
// The form framework's fixed layout: controls placed in pixels, anchored to the
// edges of their form, scaled as a whole for another screen density, and a tab
// order given by numbers.
#include <QHash>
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

// Scales the form's client size, every child's position and size and every font by m/d.
void ScaleBy(QWidget *form, int m, int d);

// Orders keyboard focus among the form's children by their "tabOrder" property.
void SetTabOrder(QWidget *control, int order);
void ApplyTabOrder(QWidget *form);

// A font of the given pixel height in the family the layouts name, with fallbacks.
[[nodiscard]] QFont TahomaFont(int pixelHeight, bool bold = false);

} // namespace platform
