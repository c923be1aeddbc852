#pragma once
// What the desktop knows the program by: the menu entry's name and its icon.
#include <QIcon>

namespace platform {

// The desktop entry's name, org.morvane.lintaro, without ".desktop".
[[nodiscard]] QString DesktopEntryId();

// The menu entry's icon, for every window of the programs and the page.
[[nodiscard]] QIcon ApplicationIcon();

// Lets a taskbar match the program's windows with the menu entry: the Wayland app id,
// the X11 WM_CLASS instance name and the windows' icon. Call it once the QApplication exists.
void SetDesktopIdentity();

} // namespace platform
