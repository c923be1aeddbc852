#pragma once
/* Help texts by help id and kind (2 = German help, 4 = English help, 5 = the
 * registry key the registry editor opens). The text stays valid while the
 * library is loaded; null when the id or kind is unknown. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

const char *GetHelpText(int32_t HelpId, int32_t Kind);

#ifdef __cplusplus
}
#endif
