/*
 * Asks for below-normal priority for the calling thread; a failure is ignored.
 */
#include <windows.h>

#include "platform/platform.hpp"

namespace qor::platform {

void lower_current_thread_priority() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace qor::platform
