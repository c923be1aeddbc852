#pragma once
// Why the last ModulCreate brought no page up, kept where every page library and the
// host meet (PinvaleCreateError in the contract header).
#include <cstdint>

namespace platform {

// code is one of PINVALE_CREATE_*; the reason in English is text, then ": " and
// detail when there is one (empty with OK).
void SetCreateError(int32_t code, const char *text, const char *detail = nullptr) noexcept;

} // namespace platform
