#pragma once

// Real picture and animation files for the background tests, written here
// with the same encoders a player's tools use (stb_image_write for JPEG,
// libwebp's animation encoder for animated WebP), and a texture store that
// keeps what the window uploads instead of sending it to a GPU.

#include <webp/encode.h>
#include <webp/mux.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/image/encode.hpp"
#include "app/image/rgba_image.hpp"
#include "app/texture_store.hpp"
#include "test_support.hpp"

namespace qor::testing {

using Rgb = std::array<std::uint8_t, 3>;

inline image::RgbaImage solid_image(int w, int h, Rgb colour) {
    image::RgbaImage img{w, h, {}};
    img.pixels.reserve(static_cast<std::size_t>(w) * h * 4);
    for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {colour[0], colour[1], colour[2], 255});
    return img;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    write_text(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline void write_jpeg(const std::filesystem::path& path, int w, int h, Rgb colour) {
    const auto bytes = image::encode_jpeg(solid_image(w, h, colour), 90);
    if (bytes.empty()) throw std::runtime_error("JPEG encoding failed");
    write_bytes(path, bytes);
}

struct AnimationFrame {
    Rgb colour;
    int duration_ms;
};

// An animated WebP of the given pictures (all of one size), each shown
// `duration_ms`, written lossless by libwebp's animation encoder: it stores
// a frame as the rectangle that changed, blended over the one before or not,
// as it finds smallest. Neighbouring pictures must differ: the encoder merges
// a picture identical to the one before.
inline std::vector<std::uint8_t> animated_webp(const std::vector<image::RgbaImage>& pictures,
                                               const std::vector<int>& durations_ms) {
    if (pictures.empty() || pictures.size() != durations_ms.size()) throw std::runtime_error("one duration a picture");
    const int w = pictures.front().width, h = pictures.front().height;
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) throw std::runtime_error("libwebp version mismatch");
    options.anim_params.loop_count = 0;
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
    if (!encoder) throw std::runtime_error("WebPAnimEncoderNew failed");
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = w;
        picture.height = h;
        if (!WebPPictureImportRGBA(&picture, pictures[i].pixels.data(), w * 4) ||
            !WebPAnimEncoderAdd(encoder, &picture, timestamp, &config)) {
            WebPPictureFree(&picture);
            WebPAnimEncoderDelete(encoder);
            throw std::runtime_error("WebPAnimEncoderAdd failed");
        }
        WebPPictureFree(&picture);
        timestamp += durations_ms[i];
    }
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) || !WebPAnimEncoderAssemble(encoder, &data)) {
        WebPAnimEncoderDelete(encoder);
        throw std::runtime_error("WebPAnimEncoderAssemble failed");
    }
    std::vector<std::uint8_t> out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

// An animated WebP of `w` × `h` with one solid frame per entry (lossless, so
// colours come back exactly).
inline std::vector<std::uint8_t> animated_webp(int w, int h, const std::vector<AnimationFrame>& frames) {
    std::vector<image::RgbaImage> pictures;
    std::vector<int> durations;
    for (const AnimationFrame& f : frames) {
        pictures.push_back(solid_image(w, h, f.colour));
        durations.push_back(f.duration_ms);
    }
    return animated_webp(pictures, durations);
}

// Keeps a copy of every uploaded texture under its name, as the window's
// renderer would keep it on the GPU.
class RecordingTextures : public app::TextureStore {
public:
    std::optional<app::TextureRef> upload(std::string_view name, const image::RgbaImage& pixels) override {
        std::lock_guard lock(mutex_);
        auto& entry = textures_[std::string(name)];
        if (entry.id == 0) entry.id = ++next_id_;
        entry.pixels = pixels;
        ++entry.uploads;
        return app::TextureRef{reinterpret_cast<void*>(entry.id), pixels.width, pixels.height};
    }
    void release(std::string_view name) override {
        std::lock_guard lock(mutex_);
        if (textures_.erase(std::string(name)) > 0) ++releases_[std::string(name)];
    }
    // How often a texture of this name was released.
    int releases(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto it = releases_.find(name);
        return it == releases_.end() ? 0 : it->second;
    }

    bool has(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return textures_.count(name) > 0;
    }
    image::RgbaImage pixels(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto it = textures_.find(name);
        return it == textures_.end() ? image::RgbaImage{} : it->second.pixels;
    }
    int uploads(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto it = textures_.find(name);
        return it == textures_.end() ? 0 : it->second.uploads;
    }
    // The name a texture id was uploaded under, for reading draw lists.
    std::string name_of(const void* id) const {
        std::lock_guard lock(mutex_);
        for (const auto& [name, entry] : textures_) {
            if (reinterpret_cast<const void*>(entry.id) == id) return name;
        }
        return {};
    }

private:
    struct Entry {
        std::uintptr_t id = 0;
        image::RgbaImage pixels;
        int uploads = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> textures_;
    std::map<std::string, int> releases_;
    std::uintptr_t next_id_ = 0;
};

// The colour at the centre of an RGBA image.
inline Rgb centre_colour(const image::RgbaImage& img) {
    const std::size_t i = (static_cast<std::size_t>(img.height / 2) * img.width + img.width / 2) * 4;
    return {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]};
}

}  // namespace qor::testing
