// ModulChanged and ModulNr: what the user did, read from the module flags.
#include "ModuleState.h"
#include <lintaro/pinvale.h>

PINVALE_EXPORT int32_t ModulChanged()
{
    if (!ModuleState.SettingsChanged)
        return 0;
    return ModuleState.OkPressed ? 2 : 1;
}

PINVALE_EXPORT int32_t ModulNr()
{
    return ModuleState.UndoPressed ? 1 : 2;
}
