#include "strings/controls.hpp"

#include <optional>

namespace qor::strings {
namespace {

// The code point and length of the control character at `at`, if one starts there.
struct Control {
    char32_t code_point;
    std::size_t length;
};

std::optional<Control> control_at(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) return Control{c, 1};
    if (c == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return Control{next, 2};
    }
    return std::nullopt;
}

}  // namespace

bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (control_at(text, i)) return true;
    }
    return false;
}

std::string replace_controls(std::string_view text, const std::function<std::string(char32_t)>& replacement) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const auto control = control_at(text, i)) {
            out += replacement(control->code_point);
            i += control->length;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

}  // namespace qor::strings
