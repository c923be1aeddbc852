#pragma once
// The screen's logical pixels per inch along the width, replaceable in tests, and
// whether there is a display at all.
#include "core/seam.h"

namespace platform {

class DpiSource {
public:
    virtual ~DpiSource() = default;
    [[nodiscard]] virtual int logPixelsX() = 0;
};

// The primary screen's unless replaced through dpiSeam().
[[nodiscard]] int ScreenLogPixelsX();
Seam<DpiSource> &dpiSeam();

// Whether the environment names a display server (X11 or Wayland) to show windows on;
// a program asks before its QApplication exists, which would abort without one.
[[nodiscard]] bool HaveDisplay();

// Keeps Qt's own warnings and notes (no XDG_RUNTIME_DIR as root, what the offscreen
// platform cannot do) off standard error, which carries the program's reasons only;
// Qt's critical and fatal messages still go there, and everything when
// QT_LOGGING_RULES is set. Call before QApplication exists.
void KeepQtNotesOffStderr();

} // namespace platform
