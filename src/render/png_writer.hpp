// Screenshots and save-state pictures as PNG, with no image or compression library: the pixels go
// uncompressed into stored DEFLATE blocks inside a valid zlib stream. The writing threads are
// detached but counted, so the program can wait for them briefly on its way out.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace render {

// Appends one chunk: its length, the four type bytes, the data and the CRC-32 of type and data.
void append_png_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data);

// The whole file for a picture of width x height pixels 0xAARRGGBB (rows top first); alpha is dropped.
std::vector<std::uint8_t> encode_png(const std::uint32_t* pixels, int width, int height);

// Writes the file under a temporary name beside it and renames it into place, so a write that is cut
// off leaves no broken picture. The name is UTF-8. False when it can't be written; prints nothing.
bool write_png(const std::string& file_name, const std::uint32_t* pixels, int width, int height);

// Detached writers that own their copies. The screenshot prints "screenshot: NAME (WxH)" or
// "screenshot: can't write NAME"; the save's picture prints only when it fails.
void start_screenshot_writer(std::string file_name, std::vector<std::uint32_t> pixels, int width, int height);
void start_save_picture_writer(std::string file_name, std::vector<std::uint32_t> pixels, int width, int height);

// Waits until no writer is left, at most limit; true when none is left. Called on the way out.
bool wait_for_png_writers(std::chrono::milliseconds limit);

}  // namespace render
