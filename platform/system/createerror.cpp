#include "system/createerror.h"

#include <lintaro/pinvale.h>

#include <string>

namespace {
// Written and read on the thread of the exports only, as every export is.
int32_t lastCode = PINVALE_CREATE_OK;
std::string lastText;
} // namespace

namespace platform {

void SetCreateError(int32_t code, const char *text, const char *detail) noexcept
{
    lastCode = code;
    try {
        lastText = text ? text : "";
        if (detail && *detail)
            lastText.append(": ").append(detail);
    } catch (...) {
        lastText.clear(); // out of memory: the code alone must do
    }
}

} // namespace platform

int32_t PinvaleCreateError()
{
    return lastCode;
}

const char *PinvaleCreateErrorText()
{
    return lastText.c_str();
}
