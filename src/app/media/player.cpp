/*
 * Runs one animated background on a blocking task: play_animation opens the file and pushes each
 * decoded frame into the shared control's bounded queue, waking the window after each. The window
 * and the task share PlayerControl through a shared pointer, so its stop flag, pause flag and
 * queue stay alive until both sides let go.
 */
#include "app/media/player.hpp"

#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "runtime/guarded.hpp"
#include "runtime/stop_condition.hpp"

namespace qor::app {
namespace {

using log::target::kVideo;
using namespace std::chrono_literals;

// Far beyond any animated background; a bigger file is not read at all.
constexpr std::uint64_t kMaxVideoFileBytes = 256ull * 1024 * 1024;
constexpr auto kPausedLookAgain = 50ms;

}  // namespace

void play_animation(const std::filesystem::path& file, PlayerControl& control, const std::function<void()>& wake,
                    std::stop_token shutdown) {
    // Closing the window stops the player like choosing another video does.
    const runtime::StopCondition stop(std::move(shutdown), control.stopped);
    const auto stopped = [&] { return stop.stop_requested(); };

    auto bytes = fs::read_file(file, kMaxVideoFileBytes);
    auto animation = bytes ? WebpAnimation::open(std::move(*bytes))
                           : std::expected<WebpAnimation, std::string>(std::unexpected(bytes.error()));
    if (!animation) {
        log::warn(kVideo, "Failed to open animated WebP: {}: {}", fs::display(file), animation.error());
        return;
    }
    while (!stopped()) {
        // A paused player decodes nothing, so it keeps its place in the animation.
        if (control.paused.load()) {
            stop.sleep_for(kPausedLookAgain);
            continue;
        }
        auto frame = animation->next_frame();
        if (!frame) {
            log::warn(kVideo, "Animated WebP stopped: {}: {}", fs::display(file), frame.error());
            return;
        }
        // Blocks while the queue holds kCapacity frames; false means stopped or closed, so the
        // player ends without waking the window.
        if (!control.frames.push(std::move(*frame), stopped)) return;
        if (wake) wake();
    }
}

Playback start_player(runtime::TaskRuntime& rt, std::size_t index, std::filesystem::path file,
                      std::function<void()> wake) {
    Playback playback{index, std::make_shared<PlayerControl>()};
    // The task holds its own reference to the control, so the window can reset its Playback
    // without waiting for the player to end.
    rt.spawn_blocking([control = playback.control, file = std::move(file), wake = std::move(wake)](std::stop_token st) {
        runtime::guarded([&] { play_animation(file, *control, wake, st); },
                         [&](std::string failure) { log::warn(kVideo, "Video player of {} ended: {}", fs::display(file), failure); });
    });
    return playback;
}

}  // namespace qor::app
