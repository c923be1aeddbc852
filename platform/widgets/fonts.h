#pragma once
// The face the layouts are drawn for.
#include <QFont>

namespace platform {

// A font of the given pixel height in the family the layouts name, with fallbacks.
[[nodiscard]] QFont TahomaFont(int pixelHeight, bool bold = false);

// The face of a page's text, which its controls inherit: TahomaFont(11).
[[nodiscard]] QFont PageFont();

} // namespace platform
