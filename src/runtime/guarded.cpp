/*
 * Gives "task failed: <what>" for a std::exception, and plain "task failed" otherwise, a null
 * pointer included.
 */
#include "runtime/guarded.hpp"

#include <stdexcept>

namespace qor::runtime {

std::string failure_text(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return std::string("task failed: ") + e.what();
    } catch (...) {
    }
    return "task failed";
}

}  // namespace qor::runtime
