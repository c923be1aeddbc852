#pragma once
// The form framework's tab order: keyboard focus moves among controls by their numbers.
class QWidget;

namespace platform {

// Orders keyboard focus among the form's children by their "tabOrder" property.
void SetTabOrder(QWidget *control, int order);
void ApplyTabOrder(QWidget *form);

} // namespace platform
