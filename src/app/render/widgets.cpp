#include "app/render/widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <cmath>

#include "app/render/fonts.hpp"
#include "app/render/palette.hpp"

namespace qor::app::widgets {
namespace {

using namespace palette;

ImFont* face(const UiContext& ui, bool bold) {
    ImFont* f = bold ? ui.bold : ui.regular;
    return f ? f : ImGui::GetFont();
}

void learn_glyphs(const UiContext& ui, std::string_view s) {
    if (ui.fonts) ui.fonts->add_text(s);
}

std::string widget_id(std::string_view label) { return "##" + std::string(label); }

// Paints a centred label inside [min, max].
void centred_label(const UiContext& ui, ImDrawList* dl, ImVec2 min, ImVec2 max, float size, ImU32 colour,
                   std::string_view s, bool bold = false) {
    const ImVec2 ts = text_size(ui, size, s, bold);
    text_at(ui, dl, ImVec2(std::floor((min.x + max.x - ts.x) * 0.5f), std::floor((min.y + max.y - ts.y) * 0.5f)), size,
            colour, s, bold);
}

}  // namespace

void record(const UiContext& ui, std::string_view label, ImVec2 min, ImVec2 max, bool enabled) {
    if (ui.widgets) ui.widgets->add({std::string(label), min, max, enabled});
}

ImVec2 text_size(const UiContext& ui, float size, std::string_view s, bool bold) {
    return face(ui, bold)->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

std::string fit_text(const UiContext& ui, float size, std::string_view s, float width, bool bold) {
    if (text_size(ui, size, s, bold).x <= width) return std::string(s);
    constexpr std::string_view kEllipsis = "…";
    // Whole characters only: cut at the start of a UTF-8 sequence. Bounded
    // by the text's length, halving the range each step.
    std::size_t lo = 0, hi = s.size();
    const auto boundary = [&](std::size_t n) {
        while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        return n;
    };
    while (lo < hi) {
        const std::size_t mid = boundary((lo + hi + 1) / 2);
        if (mid <= lo) break;
        std::string candidate(s.substr(0, mid));
        candidate += kEllipsis;
        if (text_size(ui, size, candidate, bold).x <= width) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return std::string(s.substr(0, boundary(lo))) + std::string(kEllipsis);
}

void text_at(const UiContext& ui, ImDrawList* dl, ImVec2 pos, float size, ImU32 colour, std::string_view s,
             bool bold) {
    learn_glyphs(ui, s);
    dl->AddText(face(ui, bold), size, pos, colour, s.data(), s.data() + s.size());
}

void text(const UiContext& ui, float size, ImU32 colour, std::string_view s, bool bold) {
    const ImVec2 ts = text_size(ui, size, s, bold);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    text_at(ui, ImGui::GetWindowDrawList(), pos, size, colour, s, bold);
    ImGui::Dummy(ts);
}

void text_wrapped(const UiContext& ui, float size, ImU32 colour, std::string_view s) {
    learn_glyphs(ui, s);
    ImFont* f = face(ui, false);
    const float wrap = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 ts = f->CalcTextSizeA(size, FLT_MAX, wrap, s.data(), s.data() + s.size());
    ImGui::GetWindowDrawList()->AddText(f, size, ImGui::GetCursorScreenPos(), colour, s.data(), s.data() + s.size(), wrap);
    ImGui::Dummy(ts);
}

void text_centered(const UiContext& ui, float size, ImU32 colour, std::string_view s, bool bold) {
    const ImVec2 ts = text_size(ui, size, s, bold);
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, std::floor((avail - ts.x) * 0.5f)));
    text(ui, size, colour, s, bold);
}

bool action_button(const UiContext& ui, std::string_view label, bool enabled) {
    const ImVec2 size(ImGui::GetContentRegionAvail().x, 52);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(widget_id(label).c_str(), size) && enabled;
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool pressed = enabled && ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    struct Look {
        ImU32 fill, upper, highlight, border, text;
    };
    const Look look = !enabled  ? Look{rgba(38, 30, 22), rgba(56, 46, 36), rgba(255, 255, 255, 16), kDarkLine, kMuted}
                      : pressed ? Look{rgba(122, 48, 8), rgba(168, 78, 12), rgba(255, 220, 140, 40), kGold, rgba(255, 249, 232)}
                      : hovered ? Look{rgba(198, 92, 14), rgba(245, 156, 36), rgba(255, 240, 190, 110), kBrightGold,
                                       rgba(255, 249, 232)}
                                : Look{rgba(168, 70, 12), rgba(226, 130, 24), rgba(255, 232, 165, 80), kGold,
                                       rgba(255, 249, 232)};
    const float shift = pressed ? 1.0f : 0.0f;
    const ImVec2 min(at.x, at.y + shift), max(at.x + size.x, at.y + size.y + shift);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, look.fill, 4.0f);
    dl->AddRectFilled(min, ImVec2(max.x, min.y + size.y * 0.5f), look.upper, 4.0f, ImDrawFlags_RoundCornersTop);
    dl->AddRectFilled(ImVec2(min.x + 2, min.y + 2), ImVec2(max.x - 2, min.y + 4), look.highlight);
    dl->AddRect(min, max, look.border, 4.0f, 0, 1.5f);
    if (enabled) centred_label(ui, dl, ImVec2(min.x, min.y + 1.5f), ImVec2(max.x, max.y + 1.5f), 17.5f, rgba(50, 18, 2, 190), label);
    centred_label(ui, dl, min, max, 17.5f, look.text, label);
    record(ui, label, min, max, enabled);
    return clicked;
}

bool primary_button(const UiContext& ui, std::string_view label, bool enabled, float width) {
    const ImVec2 size(width < 0 ? ImGui::GetContentRegionAvail().x : width, 36);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    const bool clicked = ImGui::InvisibleButton(widget_id(label).c_str(), size) && enabled;
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool pressed = enabled && ImGui::IsItemActive();
    const ImU32 fill = !enabled ? kDarkLine : pressed ? rgba(168, 80, 13) : hovered ? rgba(238, 138, 36) : kEmberOrange;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, fill, 4.0f);
    dl->AddRect(min, max, enabled ? kGold : kDarkLine, 4.0f);
    centred_label(ui, dl, min, max, 14.0f, enabled ? rgba(255, 248, 230) : kMuted, label);
    record(ui, label, min, max, enabled);
    return clicked;
}

bool secondary_button(const UiContext& ui, std::string_view label, float width, float height) {
    const ImVec2 ts = text_size(ui, 13.0f, label);
    const ImVec2 size(width > 0 ? width : ts.x + 24.0f, std::max(height, 34.0f));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    const bool clicked = ImGui::InvisibleButton(widget_id(label).c_str(), size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, rgba(28, 22, 16), 4.0f);
    dl->AddRect(min, max, kBronzeLine, 4.0f);
    centred_label(ui, dl, min, max, 13.0f, kParchment, label);
    record(ui, label, min, max);
    return clicked;
}

bool title_bar_button(const UiContext& ui, std::string_view label, bool selected) {
    const ImVec2 ts = text_size(ui, 12.0f, label);
    const ImVec2 size(ts.x + 16.0f, 24.0f);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    const bool clicked = ImGui::InvisibleButton(widget_id(label).c_str(), size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, selected ? rgba(66, 48, 24) : rgba(30, 23, 16), 3.0f);
    dl->AddRect(min, max, selected ? kGold : kDarkLine, 3.0f);
    centred_label(ui, dl, min, max, 12.0f, selected ? kBrightGold : kParchment, label);
    record(ui, label, min, max);
    return clicked;
}

bool link(const UiContext& ui, std::string_view label) {
    const ImVec2 ts = text_size(ui, 12.5f, label);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(widget_id(label).c_str(), ts);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    text_at(ui, dl, min, 12.5f, hovered ? kBrightGold : kParchment, label);
    if (hovered) {
        dl->AddLine(ImVec2(min.x, min.y + ts.y), ImVec2(min.x + ts.x, min.y + ts.y), kBrightGold);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    record(ui, label, min, ImVec2(min.x + ts.x, min.y + ts.y));
    return clicked;
}

bool labelled_field(const UiContext& ui, std::string_view label, std::string_view hint, std::string& buffer,
                    bool password) {
    text(ui, 12.5f, kGold, label);
    vspace(3);
    learn_glyphs(ui, buffer);
    learn_glyphs(ui, hint);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 6.0f));  // 14 + 2 × 6 = 26 high
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, rgba(12, 9, 7));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, rgba(18, 14, 10));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, rgba(20, 15, 11));
    ImGui::PushStyleColor(ImGuiCol_Border, kBronzeLine);
    ImGui::PushStyleColor(ImGuiCol_Text, rgba(236, 222, 196));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, kMuted);
    ImGui::PushFont(face(ui, false));
    ImGui::SetWindowFontScale(14.0f / face(ui, false)->FontSize);
    ImGui::SetNextItemWidth(-FLT_MIN);
    const std::string hint_text(hint);
    const ImGuiInputTextFlags flags = password ? ImGuiInputTextFlags_Password : 0;
    const bool changed = ImGui::InputTextWithHint(widget_id(label).c_str(), hint_text.c_str(), &buffer, flags);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
    ImGui::PopStyleColor(6);
    ImGui::PopStyleVar(3);
    record(ui, label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    return changed;
}

namespace {

void framed_text(const UiContext& ui, std::string_view s, ImVec2 margin, ImU32 border, ImU32 fill, float size,
                 ImU32 colour) {
    const float width = ImGui::GetContentRegionAvail().x;
    const float wrap = width - margin.x * 2;
    learn_glyphs(ui, s);
    ImFont* f = face(ui, false);
    const ImVec2 ts = f->CalcTextSizeA(size, FLT_MAX, wrap, s.data(), s.data() + s.size());
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + ts.y + margin.y * 2);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, fill, 4.0f);
    dl->AddRect(min, max, border, 4.0f);
    dl->AddText(f, size, ImVec2(min.x + margin.x, min.y + margin.y), colour, s.data(), s.data() + s.size(), wrap);
    ImGui::Dummy(ImVec2(width, max.y - min.y));
    record(ui, s, min, max);
}

}  // namespace

void message_box(const UiContext& ui, std::string_view s, bool is_error) {
    if (is_error) {
        framed_text(ui, s, ImVec2(12, 8), kErrorRed, rgba(52, 16, 14, 228), 13.0f, kErrorRed);
    } else {
        framed_text(ui, s, ImVec2(12, 8), kSuccessGreen, rgba(18, 42, 26, 225), 13.0f, kSuccessGreen);
    }
}

void notice_box(const UiContext& ui, std::string_view s) {
    framed_text(ui, s, ImVec2(10, 7), kAmber, rgba(54, 34, 12, 225), 12.5f, kWarningYellow);
}

void corner_brackets(ImDrawList* dl, ImVec2 min, ImVec2 max, float length) {
    const auto corner = [&](ImVec2 c, float dx, float dy) {
        dl->AddLine(c, ImVec2(c.x + dx * length, c.y), kGold, 2.0f);
        dl->AddLine(c, ImVec2(c.x, c.y + dy * length), kGold, 2.0f);
    };
    corner(min, 1, 1);
    corner(ImVec2(max.x, min.y), -1, 1);
    corner(ImVec2(min.x, max.y), 1, -1);
    corner(max, -1, -1);
}

void double_separator() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(at, ImVec2(at.x + w, at.y + 1), kDarkLine);
    dl->AddRectFilled(ImVec2(at.x, at.y + 1), ImVec2(at.x + w, at.y + 2), rgba(212, 164, 74, 40));
    ImGui::Dummy(ImVec2(w, 2));
}

void spinner(float radius, ImU32 colour) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 centre(at.x + radius, at.y + radius);
    const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(centre, radius - 1.5f, t, t + 4.2f, 24);
    dl->PathStroke(colour, 0, 2.0f);
    ImGui::Dummy(ImVec2(radius * 2, radius * 2));
}

void vspace(float h) { ImGui::Dummy(ImVec2(0, h)); }

bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

}  // namespace qor::app::widgets
