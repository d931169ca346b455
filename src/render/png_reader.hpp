// Reads PNG pictures (any colour type and depth libpng takes) into 32-bit pixels 0xAARRGGBB, that is
// the bytes B, G, R, A, rows top first: the program's picture format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PngPicture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// Empty text on success, else a sentence saying why the picture couldn't be read.
std::string read_png_file(const std::string& path, PngPicture& picture);
std::string read_png_memory(const void* data, size_t size, PngPicture& picture);
