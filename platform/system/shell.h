#pragma once
// ShellExecute: starts a program by name, never through a shell. Windows programs
// that have a counterpart here map to it ("regedit.exe" is our registry viewer).
#include "core/seam.h"

#include <QString>
#include <cstdint>

class QWidget;

namespace platform {

inline constexpr int SW_SHOW = 5;
// ShellExecute's results: above 32 is success.
inline constexpr intptr_t SE_ERR_FNF = 2;
inline constexpr intptr_t SE_ERR_PNF = 3;
inline constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
inline constexpr intptr_t SE_ERR_OOM = 8;
inline constexpr intptr_t SE_ERR_NOASSOC = 31;
inline constexpr intptr_t SE_SUCCESS = 42;

class ShellService {
public:
    virtual ~ShellService() = default;
    // operation: empty or "open". file: a plain program name (no path part), found on PATH.
    // parameters: split like a command line (quotes group, nothing is expanded); each part
    // reaches the program as one argument. directory: the working directory, empty = ours.
    // showCmd has no counterpart and is ignored. The child is detached and leaves no zombie.
    virtual intptr_t ShellExecute(QWidget *owner, const QString &operation, const QString &file,
                                  const QString &parameters, const QString &directory,
                                  int showCmd) = 0;
};

// What ShellExecute runs for file: an absolute path, a plain name to look up on PATH,
// or empty when file is refused. "regedit.exe" becomes lintaro-regedit from
// applicationDir if it is there, else from PATH.
[[nodiscard]] QString ShellProgram(const QString &file, const QString &applicationDir);

// The service in use: GLib's detached spawn unless replaced through shellSeam().
ShellService &shellService();
Seam<ShellService> &shellSeam();

} // namespace platform
