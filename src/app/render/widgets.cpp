/*
 * Immediate-mode widgets drawn on the current ImGui window. Each button is an InvisibleButton for
 * input, with its look painted into the draw list and its rectangle recorded in the widget log by
 * label. All text goes through one path. face picks the font for a point size (the font library's,
 * else the context's regular or bold, else ImGui's current font). text_at caps the text and
 * reports the glyphs drawn. fit_text and wrap_lines first report every glyph they might draw, then
 * cut with an ellipsis. Labels also serve as ImGui ids ("##" + label), so two widgets with one
 * label in one ID scope share an id.
 */
#include "app/render/widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/render/fonts.hpp"
#include "app/render/palette.hpp"

namespace qor::app::widgets {
namespace {

using namespace palette;

// The face that draws text of `size` points.
ImFont* face(const UiContext& ui, float size, bool bold) {
    // The fallback chain always yields some face, so callers can dereference the result.
    ImFont* f = ui.fonts ? ui.fonts->face(size, bold) : nullptr;
    if (!f) f = bold ? ui.bold : ui.regular;
    return f ? f : ImGui::GetFont();
}

void learn_glyphs(const UiContext& ui, std::string_view s, float size, bool bold) {
    // Without a font library, nothing is learnt.
    if (ui.fonts) ui.fonts->learn(s, size, bold);
}

// The "##" prefix makes the label an id that ImGui does not draw, which keeps InputTextWithHint
// from printing it beside the field.
std::string widget_id(std::string_view label) { return "##" + std::string(label); }

constexpr std::string_view kEllipsis = "…";
// The text of input fields (the toolkit draws it).
constexpr float kFieldTextSize = 14.0f;

// A text whose part shown depends on the widths of the glyphs: every glyph of
// it may be drawn, the ellipsis too.
void may_draw(const UiContext& ui, std::string_view s, float size, bool bold) {
    // Both the text and "…" are reported, because the cut may append the ellipsis.
    if (!ui.fonts) return;
    ui.fonts->may_draw(s, size, bold);
    ui.fonts->may_draw(kEllipsis, size, bold);
}

// UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a character.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `n` characters of `s` (whole UTF-8 sequences).
std::string_view first_characters(std::string_view s, std::size_t n) {
    // Only lead bytes are counted. For "aéb" with n = 2, the cut falls before 'b' and returns the
    // 3 bytes of "aé".
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (continuation_byte(s[i])) continue;
        if (count == n) return s.substr(0, i);
        ++count;
    }
    return s;
}

// The longest start of `line` that fits `width` with "…" after it; "…"
// alone when nothing does. Bounded by the line's length, halving the range
// each step.
std::string cut_with_ellipsis(const UiContext& ui, float size, std::string_view line, float width, bool bold) {
    // A cut point is moved back onto a lead byte, so a character is never split.
    const auto boundary = [&](std::size_t n) {
        while (n > 0 && n < line.size() && continuation_byte(line[n])) --n;
        return n;
    };
    // Invariant: lo is a length known to fit with "…" (0 at the start), and hi is the largest
    // length not yet ruled out. Each test measures the candidate with the ellipsis, so the result
    // fits unless "…" alone is too wide.
    std::size_t lo = 0, hi = line.size();
    while (lo < hi) {
        // The midpoint rounds up so that lo can grow. If the boundary pulls it back to lo or
        // below, no shorter step is possible and the search stops.
        const std::size_t mid = boundary((lo + hi + 1) / 2);
        if (mid <= lo) break;
        std::string candidate(line.substr(0, mid));
        candidate += kEllipsis;
        if (text_size(ui, size, candidate, bold).x <= width) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return std::string(line.substr(0, boundary(lo))) + std::string(kEllipsis);
}

// Paints a centred label inside [min, max], cut to the width between its margins.
void centred_label(const UiContext& ui, ImDrawList* dl, ImVec2 min, ImVec2 max, float size, ImU32 colour,
                   std::string_view s, bool bold = false) {
    // The label keeps a 6-point margin on each side. A box narrower than 12 gives it width 0, so
    // only "…" remains.
    const std::string shown = fit_text(ui, size, s, std::max(max.x - min.x - 12.0f, 0.0f), bold);
    const ImVec2 ts = text_size(ui, size, shown, bold);
    // Positions are floored, so the label sits on whole coordinates.
    text_at(ui, dl, ImVec2(std::floor((min.x + max.x - ts.x) * 0.5f), std::floor((min.y + max.y - ts.y) * 0.5f)), size,
            colour, shown, bold);
}

// Draws `lines` one under the other from `pos`, leaving out those outside
// the clip rectangle (a scrolled area shows a few of many); returns the
// widest line's width.
float draw_lines(const UiContext& ui, ImDrawList* dl, ImVec2 pos, float size, ImU32 colour,
                 const std::vector<std::string>& lines) {
    // Each line is exactly `size` high. Lines wholly above or below the clip rectangle are
    // skipped. The widest line is still measured over all lines, so the reported width does not
    // change with scrolling.
    const float top = dl->GetClipRectMin().y, bottom = dl->GetClipRectMax().y;
    float widest = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        widest = std::max(widest, text_size(ui, size, lines[i]).x);
        const float y = pos.y + static_cast<float>(i) * size;
        if (y + size < top || y > bottom) continue;
        text_at(ui, dl, ImVec2(pos.x, y), size, colour, lines[i]);
    }
    return widest;
}

}  // namespace

void record(const UiContext& ui, std::string_view label, ImVec2 min, ImVec2 max, bool enabled) {
    // Without a widget log, recording does nothing.
    if (ui.widgets) ui.widgets->add({std::string(label), min, max, enabled});
}

ImVec2 text_size(const UiContext& ui, float size, std::string_view s, bool bold) {
    // The max width is FLT_MAX and the wrap width is 0, so the text is measured unwrapped. Each
    // line feed still adds a line of height.
    return face(ui, size, bold)->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

std::string fit_text(const UiContext& ui, float size, std::string_view s, float width, bool bold) {
    // One line: what follows a line break is cut like what runs past the width.
    const std::string_view line = first_characters(s.substr(0, s.find_first_of("\r\n")), kMostCharactersInALine);
    may_draw(ui, line, size, bold);
    // The text is returned unchanged only when it is a single line within the cap and fits.
    // "ab\ncd" is cut to "ab" and gets "…".
    if (line.size() == s.size() && text_size(ui, size, s, bold).x <= width) return std::string(s);
    return cut_with_ellipsis(ui, size, line, width, bold);
}

std::vector<std::string> wrap_lines(const UiContext& ui, float size, std::string_view s, float width, int max_lines) {
    // A max_lines of 0 or less allows one line.
    const std::size_t most = static_cast<std::size_t>(std::max(max_lines, 1));
    ImFont* f = face(ui, size, false);
    // The word-wrap call takes a scale relative to the face's own size: a face at 28 drawing at 14
    // uses 0.5.
    const float scale = size / f->FontSize;
    may_draw(ui, s, size, false);
    std::vector<std::string> lines;
    const char* p = s.data();
    const char* const end = s.data() + s.size();
    // An empty text takes one line, as the toolkit lays it out.
    if (s.empty()) lines.emplace_back();
    while (p < end && lines.size() < most) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!eol) eol = end;
        // No line holds more characters than the bound: nothing past it is measured.
        const char* limit = eol - p > static_cast<std::ptrdiff_t>(kMostCharactersInALine * 4) ? p + kMostCharactersInALine * 4 : eol;
        const char* wrap = f->CalcWordWrapPositionA(scale, p, limit, width);
        // When the width is too narrow for anything, one whole character is taken so the loop
        // always advances.
        if (wrap <= p) {  // not even one character fits: show one anyway
            wrap = p + 1;
            while (wrap < eol && continuation_byte(*wrap)) ++wrap;
        }
        while (wrap < eol && continuation_byte(*wrap)) --wrap;  // a character cut at the limit stays whole
        // After the character cap, wrap is reset to the end of what was kept, so the next line
        // starts right after it.
        std::string_view line = first_characters(std::string_view(p, static_cast<std::size_t>(wrap - p)), kMostCharactersInALine);
        wrap = p + line.size();
        // A CR before the line feed is dropped.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        p = wrap;
        // Blanks are skipped only after a soft wrap. At a hard line break, leading blanks of the
        // next line stay.
        if (p < eol) {
            // A wrapped line: the blanks after it go, and a line feed right after them.
            while (p < eol && (*p == ' ' || *p == '\t')) ++p;
        }
        // The line feed that ends this line is consumed.
        if (p == eol && p < end) ++p;
    }
    // Text left over once the line limit is reached makes the last line end in "…". This is
    // re-fitted even when that line already fitted.
    if (p < end && !lines.empty()) lines.back() = cut_with_ellipsis(ui, size, lines.back(), width, false);
    return lines;
}

void text_at(const UiContext& ui, ImDrawList* dl, ImVec2 pos, float size, ImU32 colour, std::string_view s,
             bool bold) {
    // Only the capped part is reported to the font library and drawn.
    s = first_characters(s, kMostCharactersInALine);
    learn_glyphs(ui, s, size, bold);
    dl->AddText(face(ui, size, bold), size, pos, colour, s.data(), s.data() + s.size());
}

void text(const UiContext& ui, float size, ImU32 colour, std::string_view s, bool bold) {
    const ImVec2 ts = text_size(ui, size, s, bold);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    text_at(ui, ImGui::GetWindowDrawList(), pos, size, colour, s, bold);
    // The Dummy advances the layout cursor by the text's size.
    ImGui::Dummy(ts);
}

void text_wrapped(const UiContext& ui, float size, ImU32 colour, std::string_view s, int max_lines) {
    // The wrap width is at least 1, so a collapsed region still wraps.
    const float wrap = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const std::vector<std::string> lines = wrap_lines(ui, size, s, wrap, max_lines);
    const float widest = draw_lines(ui, ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), size, colour, lines);
    ImGui::Dummy(ImVec2(widest, static_cast<float>(lines.size()) * size));
}

void text_centered(const UiContext& ui, float size, ImU32 colour, std::string_view s, bool bold) {
    const ImVec2 ts = text_size(ui, size, s, bold);
    const float avail = ImGui::GetContentRegionAvail().x;
    // The offset is never negative, so text wider than the region starts at the left edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, std::floor((avail - ts.x) * 0.5f)));
    text(ui, size, colour, s, bold);
}

bool action_button(const UiContext& ui, std::string_view label, bool enabled) {
    const ImVec2 size(ImGui::GetContentRegionAvail().x, 52);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The button is submitted even when disabled, so the layout and ids stay the same; a click
    // then counts as false.
    const bool clicked = ImGui::InvisibleButton(widget_id(label).c_str(), size) && enabled;
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool pressed = enabled && ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    struct Look {
        ImU32 fill, upper, highlight, border, text;
    };
    // The look is chosen in this order: disabled, pressed, hovered, normal.
    const Look look = !enabled  ? Look{rgba(38, 30, 22), rgba(56, 46, 36), rgba(255, 255, 255, 16), kDarkLine, kMuted}
                      : pressed ? Look{rgba(122, 48, 8), rgba(168, 78, 12), rgba(255, 220, 140, 40), kGold, rgba(255, 249, 232)}
                      : hovered ? Look{rgba(198, 92, 14), rgba(245, 156, 36), rgba(255, 240, 190, 110), kBrightGold,
                                       rgba(255, 249, 232)}
                                : Look{rgba(168, 70, 12), rgba(226, 130, 24), rgba(255, 232, 165, 80), kGold,
                                       rgba(255, 249, 232)};
    // A pressed button is drawn 1 lower, and the recorded rectangle moves with it.
    const float shift = pressed ? 1.0f : 0.0f;
    const ImVec2 min(at.x, at.y + shift), max(at.x + size.x, at.y + size.y + shift);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, look.fill, 4.0f);
    dl->AddRectFilled(min, ImVec2(max.x, min.y + size.y * 0.5f), look.upper, 4.0f, ImDrawFlags_RoundCornersTop);
    dl->AddRectFilled(ImVec2(min.x + 2, min.y + 2), ImVec2(max.x - 2, min.y + 4), look.highlight);
    dl->AddRect(min, max, look.border, 4.0f, 0, 1.5f);
    // A dark copy of the label, 1.5 lower, is drawn first as a shadow under the real label.
    if (enabled) centred_label(ui, dl, ImVec2(min.x, min.y + 1.5f), ImVec2(max.x, max.y + 1.5f), 17.5f, rgba(50, 18, 2, 190), label);
    centred_label(ui, dl, min, max, 17.5f, look.text, label);
    record(ui, label, min, max, enabled);
    return clicked;
}

bool primary_button(const UiContext& ui, std::string_view label, bool enabled, float width) {
    // A negative width means the whole available width.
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
    // A positive width is used as given; otherwise the text width plus 24. The height is never
    // under 34.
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
    // The hit area is exactly the size of the text.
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
    // ImGui draws the field's text, hint and password mask itself, bypassing text_at, so their
    // glyphs are reported here.
    learn_glyphs(ui, buffer, kFieldTextSize, false);
    learn_glyphs(ui, hint, kFieldTextSize, false);
    // The toolkit hides a password behind this character.
    if (password) learn_glyphs(ui, "*", kFieldTextSize, false);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 6.0f));  // 14 + 2 × 6 = 26 high
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, rgba(12, 9, 7));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, rgba(18, 14, 10));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, rgba(20, 15, 11));
    ImGui::PushStyleColor(ImGuiCol_Border, kBronzeLine);
    ImGui::PushStyleColor(ImGuiCol_Text, rgba(236, 222, 196));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, kMuted);
    // The toolkit draws the box's text with the face in force, sized in points.
    ImFont* f = face(ui, kFieldTextSize, false);
    ImGui::PushFont(f);
    ImGui::SetWindowFontScale(kFieldTextSize / (f->FontSize * f->Scale));
    // -FLT_MIN stretches the field to the region's right edge.
    ImGui::SetNextItemWidth(-FLT_MIN);
    const std::string hint_text(hint);
    const ImGuiInputTextFlags flags = password ? ImGuiInputTextFlags_Password : 0;
    const bool changed = ImGui::InputTextWithHint(widget_id(label).c_str(), hint_text.c_str(), &buffer, flags);
    // The scale is reset, and the pops match the 6 colours and 3 vars pushed above, so later
    // widgets are unaffected.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
    ImGui::PopStyleColor(6);
    ImGui::PopStyleVar(3);
    // Recorded after InputText, so the item rectangle is the input box and not the label above it.
    record(ui, label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    return changed;
}

namespace {

// The count is floored and never below 1. A height of 40 at size 13 gives 3 lines.
int lines_that_fit(float height, float size) { return std::max(1, static_cast<int>(std::floor(height / size))); }

void framed_text(const UiContext& ui, std::string_view s, ImVec2 margin, ImU32 border, ImU32 fill, float size,
                 ImU32 colour, int max_lines) {
    const float width = ImGui::GetContentRegionAvail().x;
    // A max_lines of 0 or less means as many lines as fit in the remaining height after both
    // margins.
    if (max_lines <= 0) max_lines = lines_that_fit(ImGui::GetContentRegionAvail().y - margin.y * 2, size);
    const std::vector<std::string> lines = wrap_lines(ui, size, s, width - margin.x * 2, max_lines);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // The box height is lines × size plus a margin above and below.
    const ImVec2 max(min.x + width, min.y + static_cast<float>(lines.size()) * size + margin.y * 2);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, fill, 4.0f);
    dl->AddRect(min, max, border, 4.0f);
    draw_lines(ui, dl, ImVec2(min.x + margin.x, min.y + margin.y), size, colour, lines);
    ImGui::Dummy(ImVec2(width, max.y - min.y));
    // The box is logged under its own text.
    record(ui, s, min, max);
}

const ImVec2 kMessageMargin(12, 8);
constexpr float kMessageSize = 13.0f;

}  // namespace

void message_box(const UiContext& ui, std::string_view s, bool is_error, int max_lines) {
    if (is_error) {
        framed_text(ui, s, kMessageMargin, kErrorRed, rgba(52, 16, 14, 228), kMessageSize, kErrorRed, max_lines);
    } else {
        framed_text(ui, s, kMessageMargin, kSuccessGreen, rgba(18, 42, 26, 225), kMessageSize, kSuccessGreen, max_lines);
    }
}

float message_box_height(const UiContext& ui, std::string_view s, int max_lines) {
    // This must use the same wrap width and line height as framed_text in message_box, or the
    // measured height would differ from the drawn one.
    const float wrap = ImGui::GetContentRegionAvail().x - kMessageMargin.x * 2;
    return static_cast<float>(wrap_lines(ui, kMessageSize, s, wrap, max_lines).size()) * kMessageSize + kMessageMargin.y * 2;
}

void notice_box(const UiContext& ui, std::string_view s) {
    // max_lines 0 lets the notice fill the remaining height.
    framed_text(ui, s, ImVec2(10, 7), kAmber, rgba(54, 34, 12, 225), 12.5f, kWarningYellow, 0);
}

void corner_brackets(ImDrawList* dl, ImVec2 min, ImVec2 max, float length) {
    // dx and dy point each corner's two strokes inward along the box edges.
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
    // Two 1-point lines: a dark one, then a faint gold one beneath it.
    dl->AddRectFilled(at, ImVec2(at.x + w, at.y + 1), kDarkLine);
    dl->AddRectFilled(ImVec2(at.x, at.y + 1), ImVec2(at.x + w, at.y + 2), rgba(212, 164, 74, 40));
    ImGui::Dummy(ImVec2(w, 2));
}

void spinner(float radius, ImU32 colour) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 centre(at.x + radius, at.y + radius);
    // The arc turns at 6 radians per second and spans 4.2 radians.
    const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The radius is reduced by 1.5, so the 2-wide stroke stays inside the Dummy's box.
    dl->PathArcTo(centre, radius - 1.5f, t, t + 4.2f, 24);
    dl->PathStroke(colour, 0, 2.0f);
    ImGui::Dummy(ImVec2(radius * 2, radius * 2));
}

void vspace(float h) { ImGui::Dummy(ImVec2(0, h)); }

bool enter_pressed() {
    // With repeat off, holding either Enter key counts once, on the press frame only.
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

}  // namespace qor::app::widgets
