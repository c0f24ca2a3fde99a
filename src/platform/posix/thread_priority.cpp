#include <sys/resource.h>
#include <unistd.h>

#include "platform/platform.hpp"

namespace qor::platform {

void lower_current_thread_priority() {
    // On Linux a thread id names just that thread, not the whole process.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

}  // namespace qor::platform
