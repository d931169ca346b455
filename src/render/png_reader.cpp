// libpng's simplified reading interface does the conversions (palette, grey, 16-bit, no alpha).
#include "render/png_reader.hpp"

#include "platform/files.hpp"

#include <png.h>

#include <cstdint>
#include <cstring>

namespace {

// Pictures larger than this are refused before any memory is taken for them.
constexpr png_uint_32 max_side = 16384;
// A file as large as the largest picture's pixels; no real one comes near.
constexpr std::uint64_t max_file_bytes = std::uint64_t(max_side) * max_side * 4;

std::string finish(png_image& image, PngPicture& picture) {
    if (image.width == 0 || image.height == 0 || image.width > max_side || image.height > max_side) {
        png_image_free(&image);
        return "the picture's size is out of range";
    }
    image.format = PNG_FORMAT_BGRA;
    // Untagged 16-bit files are sRGB like every other picture, not linear light.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    std::vector<uint32_t> pixels(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), int(image.width * 4), nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return "the picture is damaged (" + why + ")";
    }
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.pixels = std::move(pixels);
    return "";
}

}  // namespace

std::string read_png_file(const std::string& path, PngPicture& picture) {
    // Read whole first: libpng's own open would wait on a FIFO for ever.
    std::vector<uint8_t> bytes;
    if (platform::FileRead read = platform::read_regular_file(path, max_file_bytes, bytes); !read)
        return "couldn't read " + path + " as a PNG picture (" + read.error + ")";
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        std::string why = image.message;
        png_image_free(&image);
        return "couldn't read " + path + " as a PNG picture (" + why + ")";
    }
    return finish(image, picture);
}

std::string read_png_memory(const void* data, size_t size, PngPicture& picture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        std::string why = image.message;
        png_image_free(&image);
        return "not a PNG picture (" + why + ")";
    }
    return finish(image, picture);
}
