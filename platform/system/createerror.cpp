#include "system/createerror.h"

#include <lintaro/pinvale.h>

namespace {
// Written and read on the thread of the exports only, as every export is.
int32_t lastCode = PINVALE_CREATE_OK;
std::string lastText;
} // namespace

namespace platform {

void SetCreateError(int32_t code, const std::string &text)
{
    lastCode = code;
    lastText = text;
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
