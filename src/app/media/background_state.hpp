#pragma once

// The picture card's state: the two lists with their textures, which entry
// of each is selected, the animated background's player and frame clock, and
// the thumbnail strip's scroll state.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/render/thumbnail_strip.hpp"
#include "app/texture_store.hpp"
#include "app/media/player.hpp"

namespace qor::app {

struct BackgroundState {
    std::vector<std::filesystem::path> pictures;           // the picture folder, sorted
    std::vector<std::optional<TextureRef>> picture_images;  // "bg_<i>", as loads finish
    std::vector<std::optional<TextureRef>> picture_thumbs;  // "thumb_<i>"
    std::vector<std::filesystem::path> videos;             // the video folder, sorted
    std::vector<std::optional<TextureRef>> video_thumbs;    // "video_thumb_<i>"

    // Start as bg_index and bg_video_index; 0 when a scan finds them out of range.
    std::size_t selected_picture = 0;
    std::size_t selected_video = 0;

    std::size_t pictures_loading = 0;  // loads started and not yet reported
    std::size_t videos_loading = 0;

    std::optional<TextureRef> video_frame;  // "video_current", once a frame has been shown
    bool video_frame_opaque = false;
    std::optional<std::chrono::steady_clock::time_point> next_frame_at;
    std::optional<Playback> playback;  // the selected video's player, in video mode

    StripState strip;
};

}  // namespace qor::app
