#pragma once
/* The plug-in contract between lintaro and a page library such as Pinvale.so.
 * Strings are UTF-8 and copied by the library. Create the QApplication before
 * ModulCreate and call every export on its thread. ModulSaveChanges runs the
 * page's OK action and lets its C++ exceptions (std::exception) pass to the caller;
 * the other exports never throw. */
#include <stdint.h>

#define PINVALE_ABI_VERSION 1

#ifdef __cplusplus
extern "C" {
#endif

int32_t ModulNr(void);
int32_t ModulSaveChanges(void);
int32_t ModulChanged(void);
int32_t ModulFree(void);
int32_t ModulCreate(int32_t Left, int32_t Top, int32_t Width, int32_t Height, int32_t OsType,
                    int32_t LanguageId, const char *Caption, const char *PageHint,
                    uint32_t ValidOsMask, int32_t HelpId);

typedef int32_t (*ModulNrProc)(void);
typedef int32_t (*ModulSaveChangesProc)(void);
typedef int32_t (*ModulChangedProc)(void);
typedef int32_t (*ModulFreeProc)(void);
typedef int32_t (*ModulCreateProc)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   const char *, const char *, uint32_t, int32_t);

#ifdef __cplusplus
}
#endif
