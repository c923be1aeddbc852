#pragma once
// The main job on the command line: ping HOST from the page and print its log.
#include "host/PluginLoader.h"

#include <QString>

// Returns the exit code: 0 when the run ended with a reply, 1 otherwise.
int RunPingFromPage(PluginLoader &plugin, const QString &host, int32_t osType, int32_t languageId,
                    uint32_t validOsMask);
