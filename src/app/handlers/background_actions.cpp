// The picture card's work in the frame logic: loading the two folders,
// turning finished loads into textures, driving the animated background, and
// what a click on the strip or the mode toggle changes.
#include <fmt/format.h>

#include "app/media/media_folder.hpp"
#include "app/launcher_app.hpp"
#include "log/log.hpp"

namespace qor::app {
namespace {

using log::target::kBg;

// Releases "<prefix><i>" for every entry of an earlier list.
void release_all(TextureStore* store, std::string_view prefix, std::size_t count) {
    if (!store) return;
    for (std::size_t i = 0; i < count; ++i) store->release(fmt::format("{}{}", prefix, i));
}

std::optional<TextureRef> upload(TextureStore* store, const std::string& name, const image::RgbaImage& pixels) {
    return store ? store->upload(name, pixels) : std::nullopt;
}

}  // namespace

void LauncherApp::load_pictures() {
    BackgroundState& bg = background;
    release_all(services.textures, "bg_", bg.pictures.size());
    release_all(services.textures, "thumb_", bg.pictures.size());
    bg.pictures = scan_media_folder(media_folder(services.launcher_dir, config.bg_pic_path), MediaKind::Pictures);
    bg.picture_images.assign(bg.pictures.size(), std::nullopt);
    bg.picture_thumbs.assign(bg.pictures.size(), std::nullopt);
    if (bg.selected_picture >= bg.pictures.size()) bg.selected_picture = 0;

    picture_loads_.request_stop();
    picture_loads_ = std::stop_source();
    auto [tx, rx] = runtime::make_channel<PictureLoaded>();
    picture_rx_.emplace(std::move(rx));
    bg.pictures_loading = bg.pictures.size();
    start_picture_loads(*picture_slots_, bg.pictures, std::move(tx), picture_loads_.get_token());
}

void LauncherApp::load_videos() {
    BackgroundState& bg = background;
    stop_video();
    release_all(services.textures, "video_thumb_", bg.videos.size());
    bg.videos = scan_media_folder(media_folder(services.launcher_dir, config.bg_vid_path), MediaKind::Videos);
    bg.video_thumbs.assign(bg.videos.size(), std::nullopt);
    if (bg.selected_video >= bg.videos.size()) bg.selected_video = 0;

    video_loads_.request_stop();
    video_loads_ = std::stop_source();
    auto [tx, rx] = runtime::make_channel<VideoThumbnailLoaded>();
    video_rx_.emplace(std::move(rx));
    bg.videos_loading = bg.videos.size();
    start_video_thumbnail_loads(*video_slots_, bg.videos, std::move(tx), video_loads_.get_token());
}

bool LauncherApp::take_media_results() {
    BackgroundState& bg = background;
    bool took = false;
    if (poster_rx_) {
        if (auto poster = poster_rx_->try_recv()) {
            poster_texture = upload(services.textures, "default_poster", *poster);
            poster_rx_.reset();
            took = true;
        }
    }
    while (picture_rx_) {
        auto loaded = picture_rx_->try_recv();
        if (!loaded) break;
        took = true;
        if (bg.pictures_loading > 0) --bg.pictures_loading;
        if (!loaded->picture || loaded->index >= bg.pictures.size()) continue;
        const std::size_t i = loaded->index;
        bg.picture_images[i] = upload(services.textures, fmt::format("bg_{}", i), loaded->picture->full);
        bg.picture_thumbs[i] = upload(services.textures, fmt::format("thumb_{}", i), loaded->picture->thumbnail);
    }
    while (video_rx_) {
        auto loaded = video_rx_->try_recv();
        if (!loaded) break;
        took = true;
        if (bg.videos_loading > 0) --bg.videos_loading;
        if (!loaded->thumbnail || loaded->index >= bg.videos.size()) continue;
        const std::size_t i = loaded->index;
        bg.video_thumbs[i] = upload(services.textures, fmt::format("video_thumb_{}", i), *loaded->thumbnail);
    }
    return took;
}

void LauncherApp::stop_video() {
    BackgroundState& bg = background;
    if (bg.playback) {
        bg.playback->stop();
        bg.playback.reset();
    }
    if (bg.video_frame && services.textures) services.textures->release("video_current");
    bg.video_frame.reset();
    bg.next_frame_at.reset();
}

RepaintRequest LauncherApp::advance_video() {
    BackgroundState& bg = background;
    RepaintRequest repaint{false, std::nullopt, RepaintRequest::Redraw::Nothing};
    if (config.bg_mode != config::BgMode::Video) {
        // Only paused: switching back resumes where it was.
        if (bg.playback) bg.playback->control->paused = true;
        bg.next_frame_at.reset();
        // Whatever woke the window in picture mode is drawn.
        repaint.redraw = RepaintRequest::Redraw::Everything;
        return repaint;
    }
    if (!bg.playback || bg.playback->index != bg.selected_video) {
        if (bg.playback || bg.video_frame) stop_video();
        if (bg.selected_video < bg.videos.size()) {
            bg.playback = start_player(*runtime_, bg.selected_video, bg.videos[bg.selected_video], services.wake);
        }
    }
    if (!bg.playback) {
        repaint.redraw = RepaintRequest::Redraw::Everything;
        return repaint;
    }
    bg.playback->control->paused = false;

    const auto now = services.now();
    if (!bg.next_frame_at || now >= *bg.next_frame_at) {
        // A frame taken asks for no repaint itself: the player wakes the
        // window once it has queued the next one, and that pass schedules it.
        if (auto frame = bg.playback->control->frames.try_pop()) {
            const bool same_look = bg.video_frame && bg.video_frame->width == frame->pixels.width &&
                                   bg.video_frame->height == frame->pixels.height &&
                                   bg.video_frame_opaque == frame->opaque;
            if (services.textures) bg.video_frame = services.textures->upload("video_current", frame->pixels);
            bg.video_frame_opaque = frame->opaque;
            bg.next_frame_at = now + frame->delay;
            repaint.redraw = same_look ? RepaintRequest::Redraw::VideoFrame : RepaintRequest::Redraw::Everything;
        }
        return repaint;
    }
    repaint.after = std::chrono::ceil<std::chrono::milliseconds>(*bg.next_frame_at - now);
    return repaint;
}

void LauncherApp::select_background(std::size_t index) {
    BackgroundState& bg = background;
    if (config.bg_mode == config::BgMode::Video) {
        if (index >= bg.videos.size()) return;
        bg.selected_video = index;
        config.bg_video_index = index;
    } else {
        if (index >= bg.pictures.size()) return;
        bg.selected_picture = index;
        config.bg_index = index;
    }
    if (auto saved = config::save_config(config); !saved) log::warn(kBg, "Could not save the background choice: {}", saved.error());
}

void LauncherApp::set_background_mode(config::BgMode mode) {
    if (config.bg_mode == mode) return;
    config.bg_mode = mode;
    if (auto saved = config::save_config(config); !saved) log::warn(kBg, "Could not save the background mode: {}", saved.error());
}

}  // namespace qor::app
