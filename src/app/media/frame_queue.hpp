#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "app/media/webp_animation.hpp"
#include "runtime/stoppable_wait.hpp"

namespace qor::app {

// Decoded frames on their way from a player to the window. Bounded, so a
// player runs at most a few frames ahead of what is shown; the window takes
// frames without waiting.
class FrameQueue {
public:
    static constexpr std::size_t kCapacity = 4;

    // Waits while the queue is full. False, with the frame dropped, when
    // `stopped()` turns true (looked at every 20 ms) or the window has
    // closed the queue.
    template <typename Stopped>
    bool push(VideoFrame frame, Stopped stopped) {
        std::unique_lock lock(mutex_);
        const auto room = [this] { return closed_ || frames_.size() < kCapacity; };
        if (!runtime::wait_unless_stopped(space_, lock, room, stopped) || closed_) return false;
        frames_.push_back(std::move(frame));
        return true;
    }

    std::optional<VideoFrame> try_pop() {
        std::optional<VideoFrame> frame;
        {
            std::lock_guard lock(mutex_);
            if (frames_.empty()) return std::nullopt;
            frame = std::move(frames_.front());
            frames_.pop_front();
        }
        space_.notify_one();
        return frame;
    }

    // The window no longer takes frames: pushes fail from now on.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            frames_.clear();
        }
        space_.notify_all();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable space_;
    std::deque<VideoFrame> frames_;
    bool closed_ = false;
};

}  // namespace qor::app
