#pragma once
// A one-line edit that never holds a line break, however the text arrives
// (typing, paste, middle-click, drop, input method, code).
#include <QString>

class QLineEdit;

namespace platform {

// The text that replaces `after` when `before` (break-free) became `after`: of
// what was inserted, only its first line that is not empty stays.
[[nodiscard]] QString singleLineChange(const QString &before, const QString &after);

// Keeps every change of edit to a single line. Takes the edit's validator slot.
void KeepSingleLine(QLineEdit *edit);

} // namespace platform
