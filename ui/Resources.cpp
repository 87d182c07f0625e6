#include "ui/Resources.h"

#include <QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void RegisterCompiledResources() { Q_INIT_RESOURCE(resources); }

namespace talvane {

void InitResources() {
    static std::once_flag once;
    std::call_once(once, RegisterCompiledResources);
}

}  // namespace talvane
