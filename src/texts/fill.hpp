#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace qor::texts {

// Fills the "{}" placeholders of a text of a table. The texts are data: each
// language places its placeholders in its own order, so their formats are
// checked by the text tables' test rather than by the compiler.
template <typename... Args>
std::string fill_in(std::string_view text, Args&&... args) {
    return fmt::format(fmt::runtime(text), std::forward<Args>(args)...);
}

}  // namespace qor::texts
