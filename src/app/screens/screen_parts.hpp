#pragma once

#include <string_view>

#include "app/render/ui_context.hpp"

namespace qor::app::screens {

// After each screen's header: 8 px, the double separator, 10 px.
void header_rule();

enum class RowClick { None, Back, Submit };

// A secondary "← Back" button, a gap, and the primary button filling the rest.
RowClick back_and_submit(const UiContext& ui, std::string_view back, std::string_view submit, bool submit_enabled);

}  // namespace qor::app::screens
