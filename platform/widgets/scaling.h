#pragma once
// The form framework's ScaleBy: a form and its controls for another screen density.
class QWidget;

namespace platform {

// Scales the form's client size, every child's position and size and every font by m/d.
void ScaleBy(QWidget *form, int m, int d);

} // namespace platform
