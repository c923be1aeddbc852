#pragma once
// Why the last ModulCreate brought no page up, kept where every page library and the
// host meet (PinvaleCreateError in the contract header).
#include <cstdint>
#include <string>

namespace platform {

// code is one of PINVALE_CREATE_*; text the reason in English (empty with OK).
void SetCreateError(int32_t code, const std::string &text);

} // namespace platform
