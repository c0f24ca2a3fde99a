/*
 * Runs per-file loads on bounded task slots and sends one indexed result per file through a
 * channel. start_loads is the shared loop: each task checks the runtime's stop token together with
 * the scan's cancel flag, runs the load inside runtime::guarded, and sends its result whatever
 * happened. The picture and thumbnail starters differ only in what they decode and which log
 * target they write to.
 */
#include "app/media/media_loading.hpp"

#include "app/media/webp_animation.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "runtime/guarded.hpp"
#include "runtime/stop_condition.hpp"

namespace qor::app {
namespace {

using log::target::kBg;
using log::target::kVideo;

// Larger than any picture or animation a player would use as a background.
constexpr std::uint64_t kMaxMediaFileBytes = 256ull * 1024 * 1024;

template <typename Result, typename Load>
void start_loads(runtime::TaskSlots& slots, const std::vector<std::filesystem::path>& files, runtime::Sender<Result> tx,
                 const std::shared_ptr<const std::atomic<bool>>& cancel, Load load) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Each task captures its own index, path, sender and loader, so the caller's list may
        // change after this returns.
        slots.submit([i, file = files[i], tx, cancel, load](std::stop_token stop) {
            // The result starts empty and is sent even when cancelled or failed, which keeps the
            // window's count of loads in flight exact.
            Result result{i, nullptr};
            // Either a runtime shutdown or a rescan's cancel flag skips the file entirely.
            if (!runtime::StopCondition(stop, cancel).stop_requested()) {
                // A failure that escapes the loader is logged here and leaves the result empty.
                runtime::guarded([&] { load(file, result); },
                                 [&](std::string failure) { log::warn(kBg, "Loading {} failed: {}", fs::display(file), failure); });
            }
            tx.send(std::move(result));
        });
    }
}

}  // namespace

std::expected<image::ScaledPicture, std::string> load_picture(const std::filesystem::path& file) {
    // The read is capped at kMaxMediaFileBytes, and its error becomes this call's error.
    auto bytes = fs::read_file(file, kMaxMediaFileBytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The bytes are viewed as unsigned without a copy; the view is used only while bytes is alive.
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    return image::scale_picture(data, kFullImageWidth, kFullImageHeight, kThumbnailPixelsWide, kThumbnailPixelsHigh);
}

std::expected<image::RgbaImage, std::string> load_video_thumbnail(const std::filesystem::path& file) {
    auto bytes = fs::read_file(file, kMaxMediaFileBytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto frame = first_animation_frame(std::move(*bytes));
    if (!frame) return std::unexpected(std::move(frame.error()));
    // Only the first frame is decoded, then scaled to the thumbnail size.
    return image::make_thumbnail(*frame, kThumbnailPixelsWide, kThumbnailPixelsHigh);
}

void start_picture_loads(runtime::TaskSlots& slots, const std::vector<std::filesystem::path>& files,
                         runtime::Sender<PictureLoaded> tx,
                         const std::shared_ptr<const std::atomic<bool>>& cancel) {
    start_loads(slots, files, std::move(tx), std::move(cancel), [](const std::filesystem::path& file, PictureLoaded& out) {
        auto picture = load_picture(file);
        if (picture) {
            // Left null on failure, which take_results treats as nothing to upload.
            out.picture = std::make_unique<image::ScaledPicture>(std::move(*picture));
        } else {
            log::warn(kBg, "Failed to load picture {}: {}", fs::display(file), picture.error());
        }
    });
}

void start_video_thumbnail_loads(runtime::TaskSlots& slots, const std::vector<std::filesystem::path>& files,
                                 runtime::Sender<VideoThumbnailLoaded> tx,
                                 const std::shared_ptr<const std::atomic<bool>>& cancel) {
    start_loads(slots, files, std::move(tx), std::move(cancel),
                [](const std::filesystem::path& file, VideoThumbnailLoaded& out) {
                    auto thumbnail = load_video_thumbnail(file);
                    if (thumbnail) {
                        // Left null on failure, so the thumbnail slot stays empty while the count
                        // still drops.
                        out.thumbnail = std::make_unique<image::RgbaImage>(std::move(*thumbnail));
                    } else {
                        log::warn(kVideo, "Failed to open animated WebP: {}: {}", fs::display(file), thumbnail.error());
                    }
                });
}

}  // namespace qor::app
