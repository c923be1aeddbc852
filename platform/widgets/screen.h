#pragma once
// The screen's logical pixels per inch along the width, replaceable in tests.
#include <functional>

namespace platform {

[[nodiscard]] int ScreenLogPixelsX();
// Replaces the source (an empty function restores the primary screen's).
void setScreenDpiSource(std::function<int()> source);

} // namespace platform
