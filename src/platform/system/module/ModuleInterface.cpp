// Built into every module: the interface it was built against, which the loader checks
// (platform/system/Modules.h) before the module is called.

#include "platform/system/ModuleInterface.h"

extern "C" {
__attribute__((visibility("default"))) extern const char kelvara_module_interface[];
const char kelvara_module_interface[] = KELVARA_MODULE_INTERFACE;
}
