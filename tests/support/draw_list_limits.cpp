// The draw lists' index limit, checked before the toolkit asserts it.
#include <imgui.h>
#include <imgui_internal.h>

#include <stdexcept>
#include <string>

#include "support/headless_ui.hpp"

namespace qor::testing {

void check_draw_list_limits() {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (!window->Active) continue;
        const unsigned vertices = window->DrawList->_VtxCurrentIdx;
        if (vertices >= (1u << 16)) {
            throw std::runtime_error(std::string("too many vertices for 16-bit indices in window ") + window->Name + ": " +
                                     std::to_string(vertices));
        }
    }
}

}  // namespace qor::testing
