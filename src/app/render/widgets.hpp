#pragma once

#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/ui_context.hpp"

// The hand-styled widgets every screen is built from. Each returns whether
// it was clicked in this frame.
namespace qor::app::widgets {

// Texts of any length arrive from the network (notices, server messages,
// version names), and the toolkit's draw lists index their vertices with 16
// bits: a text is cut to what its box can show before it is drawn, and no
// line drawn holds more than this many characters (about twice what the
// window's width holds at the smallest size: marks that advance nothing
// cannot make a line of thousands).
inline constexpr std::size_t kMostCharactersInALine = 400;

// Sizes of text are in points; `bold` picks the bold face.
void text(const UiContext& ui, float size, ImU32 colour, std::string_view s, bool bold = false);
// Wraps at the available width, at most `max_lines` lines (the last one
// ending in "…" when the text goes on).
void text_wrapped(const UiContext& ui, float size, ImU32 colour, std::string_view s, int max_lines = 64);
void text_centered(const UiContext& ui, float size, ImU32 colour, std::string_view s, bool bold = false);
ImVec2 text_size(const UiContext& ui, float size, std::string_view s, bool bold = false);
// `s` cut to fit `width` with "…" at its end (whole characters only); `s`
// itself when it fits.
std::string fit_text(const UiContext& ui, float size, std::string_view s, float width, bool bold = false);
// The lines `s` wraps into at `width`, as the toolkit wraps them (at spaces
// and after punctuation, anywhere in a run of CJK or a word longer than a
// line; line feeds start a new line), at most `max_lines` of them; when the
// text goes on, the last one is cut to end in "…".
std::vector<std::string> wrap_lines(const UiContext& ui, float size, std::string_view s, float width, int max_lines);
// Draws text at a position without taking layout space: one line, cut at
// kMostCharactersInALine characters.
void text_at(const UiContext& ui, ImDrawList* dl, ImVec2 pos, float size, ImU32 colour, std::string_view s,
             bool bold = false);

bool action_button(const UiContext& ui, std::string_view label, bool enabled);
bool primary_button(const UiContext& ui, std::string_view label, bool enabled, float width = -1);
bool secondary_button(const UiContext& ui, std::string_view label, float width = 0, float height = 34);
bool title_bar_button(const UiContext& ui, std::string_view label, bool selected);
bool link(const UiContext& ui, std::string_view label);

// A label above a single-line text box filling the width; the hint shows while empty.
bool labelled_field(const UiContext& ui, std::string_view label, std::string_view hint, std::string& buffer,
                    bool password = false);

// Framed texts as high as their lines, at most `max_lines` of them; without
// a limit, as many as the room left below them holds.
void message_box(const UiContext& ui, std::string_view s, bool is_error, int max_lines = 0);
void notice_box(const UiContext& ui, std::string_view s);
// The height message_box takes for `s` at the available width.
float message_box_height(const UiContext& ui, std::string_view s, int max_lines);

// Two lines of length `length` along the edges at each corner, 2 px gold.
void corner_brackets(ImDrawList* dl, ImVec2 min, ImVec2 max, float length);
// A 1 px dark line with a faint gold line under it, across the available width.
void double_separator();
void spinner(float radius, ImU32 colour);

void vspace(float h);
void record(const UiContext& ui, std::string_view label, ImVec2 min, ImVec2 max, bool enabled = true);

bool enter_pressed();

}  // namespace qor::app::widgets
