#pragma once

#include <optional>
#include <string_view>

namespace qor::image {
struct RgbaImage;
}

namespace qor::app {

// A texture the window has uploaded, as the drawing code refers to it.
struct TextureRef {
    void* id = nullptr;
    int width = 0;
    int height = 0;
};

// Named textures, kept by the window's renderer and updated in place.
class TextureStore {
public:
    virtual ~TextureStore() = default;
    // Creates or replaces the texture called `name`.
    virtual std::optional<TextureRef> upload(std::string_view name, const image::RgbaImage& pixels) = 0;
    virtual void release(std::string_view name) = 0;
};

}  // namespace qor::app
