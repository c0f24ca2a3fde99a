#pragma once

// The picture card's media: the picture and video folders, their textures
// as background loads finish, the built-in poster, and the player of the
// selected animated background with its frame clock.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/image/rgba_image.hpp"
#include "app/media/background_state.hpp"
#include "app/media/media_loading.hpp"
#include "app/repaint.hpp"
#include "app/texture_store.hpp"
#include "config/app_config.hpp"
#include "runtime/channel.hpp"
#include "runtime/task_runtime.hpp"
#include "runtime/task_slots.hpp"

namespace qor::app {

class MediaLibrary {
public:
    struct Surroundings {
        std::filesystem::path launcher_dir;  // folders are relative to it
        TextureStore* textures = nullptr;    // none: nothing is uploaded (tests without a window)
        std::function<void()> wake;          // wakes the window from a player or the poster's decoder
        std::function<std::chrono::steady_clock::time_point()> now;  // the video frames' clock
    };

    MediaLibrary(runtime::TaskRuntime& rt, Surroundings surroundings);

    // Scans a folder and starts its loads; loads of an earlier scan are dropped.
    void load_pictures(const std::string& folder);
    void load_videos(const std::string& folder);
    // Decodes the built-in poster on a background task that the next
    // take_results starts.
    void decode_poster();
    // Until the window's first frame is on screen, what can wait for it —
    // decoding the poster and the folders' pictures and thumbnails, playing
    // a video — is only noted (the folders are listed, their entries show
    // placeholders); start_held_work starts it.
    void hold_work();
    void start_held_work();
    // Turns finished loads into textures; true when anything arrived.
    bool take_results();
    // Shows the due frame of the selected video (`redraw`), or asks to be run
    // again when it is due (`after`); in picture mode the player only pauses.
    RepaintRequest advance_video(config::BgMode mode);
    void stop_video();
    // Selects an entry of the list `mode` shows; false when there is none such.
    bool select(std::size_t index, config::BgMode mode);
    bool loading() const { return state.pictures_loading > 0 || state.videos_loading > 0; }

    const std::optional<TextureRef>& poster() const { return poster_; }

    BackgroundState state;

private:
    // Runs `start` now, or when start_held_work is called while work is held.
    void start_or_hold(std::function<void()> start);

    runtime::TaskRuntime& rt_;
    Surroundings surroundings_;
    std::shared_ptr<runtime::TaskSlots> picture_slots_;
    std::shared_ptr<runtime::TaskSlots> video_slots_;
    // Each load of a folder gets fresh channels and a fresh cancel flag, so
    // results of an earlier load are dropped.
    std::optional<runtime::Receiver<PictureLoaded>> picture_rx_;
    std::optional<runtime::Receiver<VideoThumbnailLoaded>> video_rx_;
    std::shared_ptr<std::atomic<bool>> picture_loads_cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> video_loads_cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<runtime::Receiver<image::RgbaImage>> poster_rx_;
    bool poster_wanted_ = false;
    std::optional<TextureRef> poster_;
    bool holding_ = false;
    std::vector<std::function<void()>> held_;
};

}  // namespace qor::app
