#include "platform/platform.hpp"

namespace qor::platform {

// A POSIX program inherits its parent's terminal already.
void attach_parent_console() {}

}  // namespace qor::platform
