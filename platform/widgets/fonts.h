#pragma once
// The face the layouts are drawn for.
#include <QFont>

namespace platform {

// A font of the given pixel height in the family the layouts name, with fallbacks.
[[nodiscard]] QFont TahomaFont(int pixelHeight, bool bold = false);

} // namespace platform
