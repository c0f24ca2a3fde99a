#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

namespace qor::app {

class FontLibrary;

// Window commands the title bar needs; the native window implements them.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void close() = 0;
    virtual void minimise() = 0;
    // Moves the window with the pointer until the button is released.
    virtual void start_drag() = 0;
};

// Where each widget was drawn in the last frame, by label. Tests and the
// end-to-end check use it to find what to click.
struct WidgetRecord {
    std::string label;
    ImVec2 min, max;
    bool enabled = true;
};

class WidgetLog {
public:
    void clear() { records_.clear(); }
    void add(WidgetRecord r) { records_.push_back(std::move(r)); }
    const std::vector<WidgetRecord>& records() const { return records_; }
    const WidgetRecord* find(std::string_view label) const {
        for (const auto& r : records_) {
            if (r.label == label) return &r;
        }
        return nullptr;
    }

private:
    std::vector<WidgetRecord> records_;
};

struct UiContext {
    ImFont* regular = nullptr;
    ImFont* bold = nullptr;
    WindowControl* window = nullptr;
    WidgetLog* widgets = nullptr;  // optional
    FontLibrary* fonts = nullptr;  // optional: text shown first time adds its glyphs
};

}  // namespace qor::app
