// The frame loop both native windows run, on a window whose clock the test
// steps: when passes run, how long each wait is, and what each frame draws;
// and how the windows meet a display's density.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <functional>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "main/display_scale.hpp"
#include "main/frame_loop.hpp"

namespace {

using namespace std::chrono_literals;
using qor::app::RepaintRequest;
using qor::native_window::ClearColour;
using qor::native_window::FrameBackEnd;
using qor::native_window::FrameClock;
using qor::native_window::FrameLogic;
using Redraw = RepaintRequest::Redraw;

const FrameClock::time_point kStart{std::chrono::hours(1)};

std::string ms(FrameClock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + "ms";
}

// Things arrive at set times after the start; every wait, pass and frame is
// written down in order: "wait 16ms", "wait" (no limit), "pass 16ms" (the
// time it ran), "drew everything" or "drew card".
class ScriptedWindow final : public FrameBackEnd {
public:
    struct Arrival {
        FrameClock::duration at;
        Events events;
        std::function<void()> then = [] {};  // changes that come with it
        bool close = false;
    };

    std::deque<Arrival> arrivals;
    bool keeps_back_buffer = true;
    bool minimised = false;
    bool dragged = false;
    std::vector<std::string> trace;
    std::vector<ClearColour> backgrounds;
    FrameClock::time_point now = kStart;
    bool never_rested = false;

    Events wait_for_events(std::optional<FrameClock::duration> timeout) override {
        trace.push_back(timeout ? "wait " + ms(*timeout) : "wait");
        if (++waits_ > 200) {  // a loop that never rests
            never_rested = true;
            closed_ = true;
            return {};
        }
        if (!arrivals.empty() && (!timeout || kStart + arrivals.front().at <= now + *timeout)) {
            const Arrival next = arrivals.front();
            arrivals.pop_front();
            now = std::max(now, kStart + next.at);
            next.then();
            closed_ = next.close;
            return next.events;
        }
        if (!timeout) {  // nothing more will come
            closed_ = true;
            return {};
        }
        now += *timeout;
        return {};
    }
    void wake() override {}
    bool should_close() const override { return closed_; }

    bool begin_pass() override {
        trace.push_back("pass " + ms(now - kStart));
        return !minimised;
    }
    bool dragging() const override { return dragged; }

    void begin_frame(const ClearColour& background) override {
        backgrounds.push_back(background);
        drawn_ = "nothing";
    }
    void draw_everything() override { drawn_ = "everything"; }
    bool redraw_video_card() override {
        if (!keeps_back_buffer) return false;
        drawn_ = "card";
        return true;
    }
    void present() override { trace.push_back("drew " + drawn_); }

    // The entries from the pass at `at` on.
    std::vector<std::string> from_pass(FrameClock::duration at) const {
        const auto first = std::find(trace.begin(), trace.end(), "pass " + ms(at));
        return {first, trace.end()};
    }

private:
    int waits_ = 0;
    bool closed_ = false;
    std::string drawn_ = "outside a frame";
};

// Answers each pass with the next scripted request; at rest afterwards.
class ScriptedLogic final : public FrameLogic {
public:
    std::deque<RepaintRequest> requests;
    bool pending_fonts = false;
    std::function<void()> on_first_frame = [] {};

    RepaintRequest update_frame() override {
        if (requests.empty()) return {false, std::nullopt, Redraw::Nothing};
        const RepaintRequest next = requests.front();
        requests.pop_front();
        return next;
    }
    bool fonts_pending() const override { return pending_fonts; }
    void first_frame_shown() override { on_first_frame(); }
};

void run(ScriptedWindow& window, ScriptedLogic& logic) {
    qor::native_window::run_frame_loop(window, logic, kStart, [&window] { return window.now; });
    EXPECT_FALSE(window.never_rested);
}

const RepaintRequest kEverything{false, std::nullopt, Redraw::Everything};
const FrameBackEnd::Events kInput{.input = true};
const FrameBackEnd::Events kWake{.woken = true};

// The first frame is logged once and reported to the logic once it is
// presented: work held for it starts then.
TEST(FrameLoop, TheFirstFrameIsDrawnInFullOnThePaletteBackgroundAndLoggedOnce) {
    std::vector<std::string> lines;
    qor::log::Capture capture([&](qor::log::Level, std::string_view, std::string_view message) {
        if (message.starts_with("First frame")) lines.emplace_back(message);
    });
    ScriptedWindow window;
    window.arrivals = {{100ms, kInput}};
    ScriptedLogic logic;
    logic.requests = {kEverything};
    logic.on_first_frame = [&window] { window.trace.push_back("first frame shown"); };
    run(window, logic);

    const std::vector<std::string> expected{
        "wait 16ms", "pass 16ms", "drew everything", "first frame shown", "wait",  // at rest until the input
        "pass 100ms", "drew everything", "wait 16ms", "pass 116ms", "drew everything", "wait 16ms",
        "pass 133ms", "drew everything", "wait"};
    EXPECT_EQ(window.trace, expected);
    EXPECT_EQ(lines, std::vector<std::string>{"First frame shown 16 ms after start"});
    ASSERT_FALSE(window.backgrounds.empty());
    const ClearColour centre_fill{15 / 255.0f, 12 / 255.0f, 9 / 255.0f, 1.0f};
    for (const ClearColour& c : window.backgrounds) {
        for (std::size_t i = 0; i < c.size(); ++i) EXPECT_NEAR(c[i], centre_fill[i], 1e-6);
    }
}

TEST(FrameLoop, APassDrawsWhatItsRequestAndTheWindowNeed) {
    struct Case {
        const char* name;
        Redraw redraw;
        bool keeps_back_buffer = true, fonts_pending = false, dragging = false, minimised = false;
        std::vector<std::string> expected;  // from the pass at 100 ms, woken by a player
    } cases[] = {
        {"nothing changed", Redraw::Nothing, true, false, false, false, {"pass 100ms", "wait"}},
        {"a video frame over the kept back buffer", Redraw::VideoFrame, true, false, false, false,
         {"pass 100ms", "drew card", "wait"}},
        {"a video frame where the back buffer is not kept", Redraw::VideoFrame, false, false, false, false,
         {"pass 100ms", "drew everything", "wait"}},
        {"everything", Redraw::Everything, true, false, false, false, {"pass 100ms", "drew everything", "wait"}},
        {"a video frame while fonts come in", Redraw::VideoFrame, true, true, false, false,
         {"pass 100ms", "drew everything", "wait 16ms"}},
        {"nothing changed while the window is dragged", Redraw::Nothing, true, false, true, false,
         {"pass 100ms", "drew everything", "wait 16ms"}},
        {"everything while minimised", Redraw::Everything, true, false, false, true, {"pass 100ms", "wait"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWindow window;
        window.keeps_back_buffer = c.keeps_back_buffer;
        ScriptedLogic logic;
        logic.requests = {kEverything, {false, std::nullopt, c.redraw}};
        window.arrivals = {{100ms, kWake,
                            [&] {
                                logic.pending_fonts = c.fonts_pending;
                                window.dragged = c.dragging;
                                window.minimised = c.minimised;
                            }},
                           // The drag ends and the fonts are in: the loop comes to rest.
                           {200ms, {}, [&] { logic.pending_fonts = window.dragged = false; }}};
        run(window, logic);
        std::vector<std::string> got = window.from_pass(100ms);
        const auto wait = std::find_if(got.begin(), got.end(), [](const std::string& s) { return s.starts_with("wait"); });
        if (wait != got.end()) got.erase(wait + 1, got.end());
        EXPECT_EQ(got, c.expected);
    }
}

TEST(FrameLoop, WaitsFollowTheRequestAndBusyPassesComeAtMostSixtyTimesASecond) {
    ScriptedWindow window;
    ScriptedLogic logic;
    const RepaintRequest busy{true, std::nullopt, Redraw::Everything};
    logic.requests = {{false, 250ms, Redraw::Everything}, busy, busy, busy};
    run(window, logic);

    const std::vector<std::string> expected{
        "wait 16ms", "pass 16ms", "drew everything",    // the first frame
        "wait 250ms", "pass 266ms", "drew everything",  // the frame asked for after 250 ms
        "wait 16ms", "pass 283ms", "drew everything",   // work in flight
        "wait 16ms", "pass 299ms", "drew everything",
        "wait 16ms", "pass 316ms",                      // nothing changed
        "wait"};                                        // at rest: no limit
    EXPECT_EQ(window.trace, expected);
}

TEST(FrameLoop, OnlyInputAWakeOrADueFrameRunsAPass) {
    ScriptedWindow window;
    ScriptedLogic logic;
    logic.requests = {{false, 500ms, Redraw::Everything}, {false, 500ms, Redraw::Nothing}};
    // Wine's timer under a resting pointer wakes the wait and changes nothing.
    window.arrivals = {{100ms, {}}, {300ms, {}}, {400ms, kWake}, {700ms, {}}, {850ms, {}, [] {}, /*close=*/true}};
    run(window, logic);

    const std::vector<std::string> expected{
        "wait 16ms", "pass 16ms", "drew everything",
        "wait 500ms", "wait 416ms", "wait 216ms",  // the same frame still due at 516 ms
        "pass 400ms",                              // the player's wake; it asks for 900 ms
        "wait 500ms", "wait 200ms",                // closed at 850 ms, before the frame was due
    };
    EXPECT_EQ(window.trace, expected);
}

}  // namespace

// The window's sizes are points: on a monitor of twice the density (Xft.dpi
// 192, a display at 200 %) it is drawn at twice the pixels, wherever the
// window system counts its coordinates in pixels; where the system scales
// the framebuffer itself (Wayland) the size asked for stays in points.
TEST(DisplayScale, TheWindowIsSizedForItsMonitorsDensity) {
    using qor::native_window::window_size_for;
    using qor::native_window::WindowSize;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* display;
        float content_scale, pixels_per_coordinate;
        WindowSize size;
    } cases[] = {
        {"X11 at 96 dpi", 1.0f, 1.0f, {1060, 640}},
        {"X11 at Xft.dpi 192", 2.0f, 1.0f, {2120, 1280}},
        {"X11 at 144 dpi", 1.5f, 1.0f, {1590, 960}},
        {"Windows at 125 %", 1.25f, 1.0f, {1325, 800}},
        {"Wayland at 200 %", 2.0f, 2.0f, {1060, 640}},
        {"a scale of nothing", 0.0f, 1.0f, {1060, 640}},
        {"a scale that is not a number", nan, 1.0f, {1060, 640}},
        {"beyond four", 8.0f, 1.0f, {4240, 2560}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_size_for(1060, 640, c.content_scale, c.pixels_per_coordinate), c.size) << c.display;
    }
}

// Each frame: pixels per point for the renderer and the fonts, points per
// screen coordinate for the pointer, from what the open window measures.
TEST(DisplayScale, ThePointerAndTheRendererFollowTheOpenWindow) {
    using qor::native_window::point_scale;
    struct Case {
        const char* window;
        int window_width, framebuffer_width;
        float pixels_per_point, points_per_coordinate;
    } cases[] = {
        {"standard", 1060, 1060, 1.0f, 1.0f},
        {"X11 at 192 dpi", 2120, 2120, 2.0f, 0.5f},
        {"Wayland at 200 %", 1060, 2120, 2.0f, 1.0f},
        {"minimised", 0, 0, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        const auto scale = point_scale(1060, c.window_width, c.framebuffer_width);
        EXPECT_FLOAT_EQ(scale.pixels_per_point, c.pixels_per_point) << c.window;
        EXPECT_FLOAT_EQ(scale.points_per_coordinate, c.points_per_coordinate) << c.window;
    }
}
