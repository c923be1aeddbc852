#pragma once
#include <QString>

namespace platform {

// Where bare settings-file names live: $LINTARO_CONFIG_DIR, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/lintaro. Not created here.
[[nodiscard]] QString ConfigDir();
// A bare file name inside ConfigDir(); names with a path part are refused (empty result).
[[nodiscard]] QString ConfigFilePath(const QString &bareName);

} // namespace platform
