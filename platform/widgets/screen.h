#pragma once
// The screen's logical pixels per inch along the width, replaceable in tests.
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

} // namespace platform
