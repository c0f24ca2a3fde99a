/*
 * Keeps the picture card's media in step with the window thread. load_pictures and load_videos
 * rescan a folder, reset the per-entry texture slots and start one background load per file, and
 * take_results, run on the window thread, drains the channels and uploads what arrived under names
 * such as "bg_3" or "video_thumb_0". advance_video starts, pauses or replaces the selected video's
 * player and turns queued frames into the "video_current" texture on its own frame clock. Work
 * started between hold_work and start_held_work is kept in held_ and run in order later.
 */
#include "app/media/media_library.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/assets/embedded_assets.hpp"
#include "app/image/picture.hpp"
#include "app/image/scale.hpp"
#include "app/media/media_folder.hpp"
#include "log/log.hpp"

namespace qor::app {
namespace {

using log::target::kApp;

// Releases "<prefix><i>" for every entry of an earlier list.
void release_all(TextureStore* store, std::string_view prefix, std::size_t count) {
    // With no texture store nothing was ever uploaded, so there is nothing to release.
    if (!store) return;
    for (std::size_t i = 0; i < count; ++i) store->release(fmt::format("{}{}", prefix, i));
}

// Without a store every upload gives an empty slot, so the same paths run with no window at all.
std::optional<TextureRef> upload(TextureStore* store, const std::string& name, const image::RgbaImage& pixels) {
    return store ? store->upload(name, pixels) : std::nullopt;
}

// Drops the loads of an earlier scan: they see their flag and report nothing.
std::shared_ptr<std::atomic<bool>> renew(std::shared_ptr<std::atomic<bool>>& cancelled) {
    // The old flag is set first so tasks of the earlier scan that have not started yet report
    // empty results; only tasks started from here on share the new flag.
    cancelled->store(true);
    cancelled = std::make_shared<std::atomic<bool>>(false);
    return cancelled;
}

}  // namespace

MediaLibrary::MediaLibrary(runtime::TaskRuntime& rt, Surroundings surroundings)
    : rt_(rt),
      surroundings_(std::move(surroundings)),
      picture_slots_(runtime::TaskSlots::create(rt, runtime::TaskSlots::default_limit())),
      video_slots_(runtime::TaskSlots::create(rt, runtime::TaskSlots::default_limit())) {
    // An empty clock falls back to the steady clock, so advance_video can always call now().
    if (!surroundings_.now) surroundings_.now = [] { return std::chrono::steady_clock::now(); };
}

void MediaLibrary::load_pictures(const std::string& folder) {
    BackgroundState& bg = state;
    // The release uses the old list's size, so it must run before the scan below replaces
    // bg.pictures.
    release_all(surroundings_.textures, "bg_", bg.pictures.size());
    release_all(surroundings_.textures, "thumb_", bg.pictures.size());
    bg.pictures = scan_media_folder(media_folder(surroundings_.launcher_dir, folder), MediaKind::Pictures);
    // Every slot starts empty and is filled in take_results when a result with its index arrives.
    bg.picture_images.assign(bg.pictures.size(), std::nullopt);
    bg.picture_thumbs.assign(bg.pictures.size(), std::nullopt);
    // A selection that no longer fits falls back to the first entry; with an empty list it stays 0
    // and indexes nothing.
    if (bg.selected_picture >= bg.pictures.size()) bg.selected_picture = 0;

    // A fresh channel replaces the old receiver, so results still in flight from an earlier scan
    // never reach this list.
    auto [tx, rx] = runtime::make_channel<PictureLoaded>();
    picture_rx_.emplace(std::move(rx));
    // One result is expected per file; take_results counts this down, and loading() stays true
    // until it reaches 0.
    bg.pictures_loading = bg.pictures.size();
    // The file list is copied and the cancel flag renewed now, even when the start is held, so a
    // later rescan cancels these loads as well.
    start_or_hold([this, files = bg.pictures, tx = std::move(tx), cancel = renew(picture_loads_cancelled_)]() mutable {
        start_picture_loads(*picture_slots_, files, std::move(tx), cancel);
    });
}

void MediaLibrary::load_videos(const std::string& folder) {
    BackgroundState& bg = state;
    // The running player's index points into the old video list, so it is stopped before that list
    // is replaced.
    stop_video();
    release_all(surroundings_.textures, "video_thumb_", bg.videos.size());
    bg.videos = scan_media_folder(media_folder(surroundings_.launcher_dir, folder), MediaKind::Videos);
    bg.video_thumbs.assign(bg.videos.size(), std::nullopt);
    if (bg.selected_video >= bg.videos.size()) bg.selected_video = 0;

    auto [tx, rx] = runtime::make_channel<VideoThumbnailLoaded>();
    video_rx_.emplace(std::move(rx));
    bg.videos_loading = bg.videos.size();
    start_or_hold([this, files = bg.videos, tx = std::move(tx), cancel = renew(video_loads_cancelled_)]() mutable {
        start_video_thumbnail_loads(*video_slots_, files, std::move(tx), cancel);
    });
}

void MediaLibrary::decode_poster() {
    // Started by take_results: the window can hold it for its first frame.
    if (surroundings_.textures) poster_wanted_ = true;
}

void MediaLibrary::hold_work() { holding_ = true; }

void MediaLibrary::start_held_work() {
    holding_ = false;
    // Held starts run in the order they were noted; held_ is emptied first, so a second call runs
    // none of them twice.
    for (auto& start : std::exchange(held_, {})) start();
}

void MediaLibrary::start_or_hold(std::function<void()> start) {
    if (holding_) {
        held_.push_back(std::move(start));
    } else {
        start();
    }
}

bool MediaLibrary::take_results() {
    BackgroundState& bg = state;
    TextureStore* store = surroundings_.textures;
    bool took = false;
    // The flag is cleared as it is read, so one decode_poster call starts one decode.
    if (std::exchange(poster_wanted_, false)) {
        // Decoding and scaling the poster takes longer than the rest of a
        // first frame together; the card shows its fill until it arrives.
        auto [tx, rx] = runtime::make_channel<image::RgbaImage>();
        poster_rx_.emplace(std::move(rx));
        start_or_hold([this, tx = std::move(tx)]() mutable {
            // The decode runs off the window thread and calls wake once the scaled poster is sent,
            // so a sleeping window comes back to take it.
            rt_.spawn_background([tx = std::move(tx), wake = surroundings_.wake](std::stop_token stop) {
                auto poster = image::decode_picture(assets::embedded_poster());
                // On a failed decode nothing is sent and poster() stays empty; the card keeps its
                // fill.
                if (!poster) {
                    log::warn(kApp, "The built-in poster could not be decoded: {}", poster.error());
                    return;
                }
                if (stop.stop_requested()) return;  // the window closed while it decoded
                tx.send(image::scale_to_fit(*poster, kFullImageWidth, kFullImageHeight));
                if (wake) wake();
            });
        });
    }
    if (poster_rx_) {
        if (auto poster = poster_rx_->try_recv()) {
            poster_ = upload(store, "default_poster", *poster);
            // Once the poster is taken the receiver is dropped, so later calls skip this check.
            poster_rx_.reset();
            took = true;
        }
    }
    while (picture_rx_) {
        auto loaded = picture_rx_->try_recv();
        if (!loaded) break;
        took = true;
        // The count drops for every result, empty ones included, so a failed or cancelled load
        // still lets loading() turn false.
        if (bg.pictures_loading > 0) --bg.pictures_loading;
        // An empty result has no pixels, and an index beyond the current list has no slot to fill.
        if (!loaded->picture || loaded->index >= bg.pictures.size()) continue;
        const std::size_t i = loaded->index;
        bg.picture_images[i] = upload(store, fmt::format("bg_{}", i), loaded->picture->full);
        bg.picture_thumbs[i] = upload(store, fmt::format("thumb_{}", i), loaded->picture->thumbnail);
    }
    while (video_rx_) {
        auto loaded = video_rx_->try_recv();
        if (!loaded) break;
        took = true;
        if (bg.videos_loading > 0) --bg.videos_loading;
        if (!loaded->thumbnail || loaded->index >= bg.videos.size()) continue;
        const std::size_t i = loaded->index;
        bg.video_thumbs[i] = upload(store, fmt::format("video_thumb_{}", i), *loaded->thumbnail);
    }
    return took;
}

void MediaLibrary::stop_video() {
    BackgroundState& bg = state;
    if (bg.playback) {
        bg.playback->stop();
        bg.playback.reset();
    }
    // The texture is released only if a frame was actually uploaded.
    if (bg.video_frame && surroundings_.textures) surroundings_.textures->release("video_current");
    bg.video_frame.reset();
    bg.next_frame_at.reset();
}

RepaintRequest MediaLibrary::advance_video(config::BgMode mode) {
    BackgroundState& bg = state;
    // Starts as no redraw and no timer; each branch below sets what the window must do.
    RepaintRequest repaint{false, std::nullopt, RepaintRequest::Redraw::Nothing};
    if (mode != config::BgMode::Video) {
        // Only paused: switching back resumes where it was.
        if (bg.playback) bg.playback->control->paused = true;
        bg.next_frame_at.reset();
        // Whatever woke the window in picture mode is drawn.
        repaint.redraw = RepaintRequest::Redraw::Everything;
        return repaint;
    }
    // A missing player, or one playing another entry than the selected one, is replaced.
    if (!bg.playback || bg.playback->index != bg.selected_video) {
        if (bg.playback || bg.video_frame) stop_video();
        // While work is held no player starts; the card is drawn without a frame, and a pass after
        // start_held_work starts it.
        if (bg.selected_video < bg.videos.size() && !holding_) {
            bg.playback = start_player(rt_, bg.selected_video, bg.videos[bg.selected_video], surroundings_.wake);
        }
    }
    if (!bg.playback) {
        repaint.redraw = RepaintRequest::Redraw::Everything;
        return repaint;
    }
    // Resumes a player that picture mode paused.
    bg.playback->control->paused = false;

    const auto now = surroundings_.now();
    // A frame is due when none has been scheduled yet or the last one's delay has run out.
    if (!bg.next_frame_at || now >= *bg.next_frame_at) {
        // A frame taken asks for no repaint itself: the player wakes the
        // window once it has queued the next one, and that pass schedules it.
        if (auto frame = bg.playback->control->frames.try_pop()) {
            const bool same_look = bg.video_frame && bg.video_frame->width == frame->pixels.width &&
                                   bg.video_frame->height == frame->pixels.height &&
                                   bg.video_frame_opaque == frame->opaque;
            // The clock advances even for an unchanged frame: a frame with a 40 ms delay taken at
            // time t makes the next one due at t + 40 ms.
            bg.next_frame_at = now + frame->delay;
            // The same pixels as the frame on screen: nothing to send or draw.
            if (same_look && frame->unchanged) return repaint;
            // Uploading under the same name replaces the previous frame's texture.
            if (surroundings_.textures) bg.video_frame = surroundings_.textures->upload("video_current", frame->pixels);
            bg.video_frame_opaque = frame->opaque;
            // When size and opacity match the frame on screen only the video area is redrawn; a
            // first frame, a new size or a change of opacity redraws everything.
            repaint.redraw = same_look ? RepaintRequest::Redraw::VideoFrame : RepaintRequest::Redraw::Everything;
        }
        return repaint;
    }
    // Rounded up so the window never wakes before the frame is due: 24.3 ms left gives after = 25
    // ms.
    repaint.after = std::chrono::ceil<std::chrono::milliseconds>(*bg.next_frame_at - now);
    return repaint;
}

bool MediaLibrary::select(std::size_t index, config::BgMode mode) {
    if (mode == config::BgMode::Video) {
        // An index outside the list leaves the current selection unchanged.
        if (index >= state.videos.size()) return false;
        state.selected_video = index;
    } else {
        if (index >= state.pictures.size()) return false;
        state.selected_picture = index;
    }
    return true;
}

}  // namespace qor::app
