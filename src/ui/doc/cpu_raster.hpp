// A render interface that draws into memory on the CPU, for golden images and the developers' tool.
// It rasterises as the GPU does: pixel centres at half coordinates, the top-left fill rule, linear
// filtering with repeating addressing, and premultiplied "one, one minus source alpha" blending.
#pragma once

#include "ui/doc/doc.hpp"

#include <map>
#include <string>
#include <vector>

namespace ui::doc {

class CpuRaster : public RenderInterface {
public:
    CpuRaster(int width, int height);
    void clear(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }  // RGBA, premultiplied
    std::vector<uint8_t>& pixels() { return pixels_; }
    bool write_png(const std::string& path) const;  // alpha un-premultiplied
    size_t live_geometries() const { return geometries_.size(); }
    size_t live_textures() const { return textures_.size(); }
    uint64_t draws() const { return draws_; }

    GeometryHandle compile_geometry(std::span<const Vertex> vertices, std::span<const int> indices) override;
    void render_geometry(GeometryHandle geometry, float tx, float ty, TextureHandle texture) override;
    void release_geometry(GeometryHandle geometry) override;
    TextureHandle load_texture(int& width, int& height, const std::string& source) override;
    TextureHandle generate_texture(std::span<const uint8_t> pixels, int width, int height) override;
    void release_texture(TextureHandle texture) override;
    void enable_scissor_region(bool enable) override;
    void set_scissor_region(ScissorRect region) override;
    void set_transform(const Matrix4* transform) override;

private:
    struct Geometry {
        std::vector<Vertex> v;
        std::vector<int> i;
    };
    struct Texture {
        int w = 0, h = 0;
        std::vector<uint8_t> px;
    };
    int width_, height_;
    std::vector<uint8_t> pixels_;
    std::map<GeometryHandle, Geometry> geometries_;
    std::map<TextureHandle, Texture> textures_;
    uintptr_t next_ = 1;
    bool scissor_ = false;
    ScissorRect region_{};
    bool has_transform_ = false;
    Matrix4 transform_;
    uint64_t draws_ = 0;
};

// The largest picture the menu reads: a file of at most 16 MiB, at most 4096 pixels a side (the
// largest one it ships is 1000 x 494), so that a crafted picture beside a shared save can't make it
// ask for gigabytes.
inline constexpr size_t kMaxPictureBytes = 16u << 20;
inline constexpr unsigned kMaxPictureSide = 4096;

// A picture file's bytes, refused (false) when it is larger than kMaxPictureBytes.
bool load_picture_file(FileInterface& files, const std::string& path, std::string& bytes);

// Reads a PNG into premultiplied RGBA. False when it is not a PNG, or larger than kMaxPictureSide.
bool decode_png(const std::string& bytes, int& width, int& height, std::vector<uint8_t>& rgba);
bool write_png_file(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);

}  // namespace ui::doc
