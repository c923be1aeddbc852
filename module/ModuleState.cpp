/*
 * Gives the record declared extern in the header its storage.
 */
#include "ModuleState.h"

TModuleState ModuleState;
