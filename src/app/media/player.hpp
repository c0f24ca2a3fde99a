#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include "app/media/frame_queue.hpp"
#include "runtime/task_runtime.hpp"

namespace qor::app {

// What the window and one running player share: the only values that cross
// between them besides the frames.
struct PlayerControl {
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> paused{false};
    FrameQueue frames;
};

// The window's handle on the player of one video.
struct Playback {
    std::size_t index = 0;  // into the video list
    std::shared_ptr<PlayerControl> control;

    // Sets the stop flag and closes the queue; the player ends at its next
    // step and is not waited for.
    void stop() const {
        control->stopped->store(true);
        control->frames.close();
    }
};

// Plays `file` as a blocking task of `rt`: frames go to the queue of the
// returned handle, and `wake` (safe from any thread) is called after each
// queued frame so a sleeping window takes it.
Playback start_player(runtime::TaskRuntime& rt, std::size_t index, std::filesystem::path file,
                      std::function<void()> wake);

// The player itself: decodes frame after frame, from the first again after
// the last, until stopped (by the window or by `shutdown`); while paused it
// looks again every 50 ms. A file that does not open as an animated WebP is
// logged and ends it; so does a damaged frame, after the frames before it.
void play_animation(const std::filesystem::path& file, PlayerControl& control, const std::function<void()>& wake,
                    std::stop_token shutdown);

}  // namespace qor::app
