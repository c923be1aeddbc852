#include "module/ModuleState.h"

TModuleState ModuleState;
