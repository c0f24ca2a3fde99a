#pragma once

// Loading the pictures and the animated backgrounds' thumbnails in the
// background. Every task sends exactly one result, also when it fails, so the
// window's count of loads in flight always returns to zero.

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "runtime/task_slots.hpp"
#include "app/image/rgba_image.hpp"
#include "app/image/scale.hpp"
#include "runtime/channel.hpp"

namespace qor::app {

// The card shows pictures at most this big; thumbnails are exactly 58 × 34.
inline constexpr int kFullImageWidth = 960;
inline constexpr int kFullImageHeight = 540;
inline constexpr int kThumbnailPixelsWide = 58;
inline constexpr int kThumbnailPixelsHigh = 34;

// The images are held by pointer rather than in a std::optional: GCC 12
// cannot follow an optional's engaged flag through the moves of a channel and
// warns that a failed load's absent image "may be used uninitialized". A
// pointer is wholly initialised when null, and the pixels live on the heap
// anyway.
struct PictureLoaded {
    std::size_t index = 0;
    std::unique_ptr<image::ScaledPicture> picture;  // none when the file could not be read or decoded
};

struct VideoThumbnailLoaded {
    std::size_t index = 0;
    std::unique_ptr<image::RgbaImage> thumbnail;  // none when the animation could not be read
};

// Reads, decodes and scales one picture file.
std::expected<image::ScaledPicture, std::string> load_picture(const std::filesystem::path& file);
// The thumbnail of an animation's first frame.
std::expected<image::RgbaImage, std::string> load_video_thumbnail(const std::filesystem::path& file);

// One task per file, started in list order through `slots`. Tasks still
// waiting when `cancel` is set (the folder was loaded again) report an empty
// result without touching the file.
void start_picture_loads(runtime::TaskSlots& slots, const std::vector<std::filesystem::path>& files,
                         runtime::Sender<PictureLoaded> tx, const std::shared_ptr<const std::atomic<bool>>& cancel);
void start_video_thumbnail_loads(runtime::TaskSlots& slots, const std::vector<std::filesystem::path>& files,
                                 runtime::Sender<VideoThumbnailLoaded> tx,
                                 const std::shared_ptr<const std::atomic<bool>>& cancel);

}  // namespace qor::app
