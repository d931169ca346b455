/*
 * Turns 32-bit pixels into a complete PNG in memory, writes it to disk, and can do both on a
 * background thread. The two start functions hand their pixels to start_writer, whose thread calls
 * write_png, which calls encode_png and then replaces the target by a rename. Each start raises a
 * shared count under a mutex and lowers it after the result is reported. wait_for_png_writers
 * sleeps on that same count, so it also covers the printed messages.
 */
#include "render/png_writer.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "m3/rom/crc32.hpp"
#include "platform/thread.hpp"

namespace render {

namespace {

// Most significant byte first, the order PNG and the zlib checksum use: 13 becomes 00 00 00 0D.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

std::uint32_t adler32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t a = 1, b = 0;
    while (n) {
        // 5552 bytes is the most that can be summed before the 32-bit sums could overflow.
        const std::size_t block = n < 5552 ? n : 5552;
        for (std::size_t i = 0; i < block; ++i) {
            a += p[i];
            b += a;
        }
        // Reducing after every block keeps both sums below 65521, so each fits its 16-bit half of
        // the result. The single byte 0x61 gives a = 98 and b = 98, so 0x00620062; no bytes give
        // 1.
        a %= 65521;
        b %= 65521;
        p += block;
        n -= block;
    }
    return b << 16 | a;
}

// The writers' count lives on the heap and is never freed: a writer still running when the program
// ends must not find it destroyed.
struct Writers {
    std::mutex lock;
    std::condition_variable done;
    int running = 0;
};
Writers& writers() {
    static Writers* w = new Writers;
    return *w;
}

// The count goes up on the calling thread before the new one exists, so a wait begun straight
// after this returns can't miss the writer. The report runs on the writer's thread, or on the
// caller's when no thread could be started.
template <class Report>
void start_writer(std::string file_name, std::vector<std::uint32_t> pixels, int width, int height, Report report) {
    Writers& w = writers();
    {
        std::lock_guard<std::mutex> hold(w.lock);
        ++w.running;
    }
    // A second copy, because file_name is moved into the job and the failure path below still
    // needs the name.
    const std::string name = file_name;
    auto job = [file_name = std::move(file_name), pixels = std::move(pixels), width, height, report, &w] {
        // Named, with a signal stack of its own, like every thread the program starts, so a crash
        // here still leaves its text.
        platform::name_this_thread("picture writer", "the picture writer");
        const bool ok = write_png(file_name, pixels.data(), width, height);
        report(ok, file_name, width, height);
        std::lock_guard<std::mutex> hold(w.lock);
        --w.running;
        w.done.notify_all();
    };
    try {
        std::thread(std::move(job)).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the picture is not written, and the wait on the way out must not
        // count a writer that never ran.
        {
            std::lock_guard<std::mutex> hold(w.lock);
            --w.running;
            w.done.notify_all();
        }
        report(false, name, width, height);
    }
}

}  // namespace

void append_png_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
    put32(out, std::uint32_t(data.size()));
    // An index and not a pointer, since the inserts may move the buffer. The CRC starts here and
    // so leaves out the length.
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, m3::crc32(out.data() + type_at, 4 + data.size()));
}

std::vector<std::uint8_t> encode_png(const std::uint32_t* pixels, int width, int height) {
    const std::size_t w = width > 0 ? std::size_t(width) : 0, h = height > 0 ? std::size_t(height) : 0;
    // Each row is one filter byte and three bytes a pixel: a 2 x 2 picture has rows of 7 bytes, 14
    // in all. Negative sizes count as 0, and then no pixel is read.
    const std::size_t row = 3 * w + 1, raw_size = h * row;
    std::vector<std::uint8_t> raw(raw_size);
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* r = raw.data() + y * row;
        *r++ = 0;  // filter type None
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t p = pixels[y * w + x];
            *r++ = std::uint8_t(p >> 16);
            *r++ = std::uint8_t(p >> 8);
            *r++ = std::uint8_t(p);
        }
    }

    // A stored block holds at most 65535 bytes, so the division rounds up: 65536 bytes need two
    // blocks. Empty data still needs one, to carry the final mark.
    const std::size_t blocks = raw_size ? (raw_size + 65534) / 65535 : 1;
    std::vector<std::uint8_t> z;
    z.reserve(2 + raw_size + 5 * blocks + 4);
    z.push_back(0x78);
    z.push_back(0x01);
    std::size_t at = 0;
    do {
        const std::size_t len = raw_size - at < 65535 ? raw_size - at : 65535;
        // The first byte is 1 on the last block only; then come the length and its complement, low
        // byte first, unlike put32. For 14 bytes the header is 01 0E 00 F1 FF.
        z.push_back(at + len == raw_size ? 1 : 0);
        z.push_back(std::uint8_t(len));
        z.push_back(std::uint8_t(len >> 8));
        z.push_back(std::uint8_t(~len));
        z.push_back(std::uint8_t(~len >> 8));
        z.insert(z.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + len));
        at += len;
    } while (at < raw_size);
    // Taken over the raw rows, not over the block headers between them.
    put32(z, adler32(raw.data(), raw_size));

    std::vector<std::uint8_t> file = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    file.reserve(8 + 25 + 12 + z.size() + 12);
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, std::uint32_t(w));
    put32(ihdr, std::uint32_t(h));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, truecolour, deflate, no filter, no interlace
    append_png_chunk(file, "IHDR", ihdr);
    append_png_chunk(file, "IDAT", z);
    append_png_chunk(file, "IEND", {});
    return file;
}

bool write_png(const std::string& file_name, const std::uint32_t* pixels, int width, int height) {
    namespace fs = std::filesystem;
    static std::atomic<unsigned> serial{0};
    const std::vector<std::uint8_t> bytes = encode_png(pixels, width, height);
    const fs::path target(std::u8string(file_name.begin(), file_name.end()));
    fs::path temp = target;
    // The process id and the serial keep two writers of the same target, in one process or two,
    // off each other's temporary file.
    temp += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Closed before the check, because buffered bytes may fail to reach the file only at this
        // point.
        f.close();
        if (!f) {
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

void start_screenshot_writer(std::string file_name, std::vector<std::uint32_t> pixels, int width, int height) {
    start_writer(std::move(file_name), std::move(pixels), width, height,
                 [](bool ok, const std::string& name, int w, int h) {
                     if (ok)
                         std::printf("screenshot: %s (%dx%d)\n", name.c_str(), w, h);
                     else
                         std::printf("screenshot: can't write %s\n", name.c_str());
                     std::fflush(stdout);
                 });
}

void start_save_picture_writer(std::string file_name, std::vector<std::uint32_t> pixels, int width, int height) {
    start_writer(std::move(file_name), std::move(pixels), width, height, [](bool ok, const std::string& name, int, int) {
        if (!ok) {
            std::printf("quarrend: the save's picture can't be written: %s\n", name.c_str());
            std::fflush(stdout);
        }
    });
}

bool wait_for_png_writers(std::chrono::milliseconds limit) {
    Writers& w = writers();
    std::unique_lock<std::mutex> hold(w.lock);
    // The lock is released while waiting, so writers can lower the count. At the limit the
    // condition is tested once more and its value returned.
    return w.done.wait_for(hold, limit, [&] { return w.running == 0; });
}

}  // namespace render
