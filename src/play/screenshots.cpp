// Screenshots and save pictures: see screenshots.hpp.
#include "play/screenshots.hpp"

#include "play/game_wiring.hpp"
#include "render/picture_presenter.hpp"
#include "render/png_writer.hpp"

#include <algorithm>
#include <mutex>

std::string screenshot_path(const std::string& folder, uint64_t frame) {
    return folder + "quarrend-" + std::to_string(frame) + ".png";
}

PictureSize gpu_screenshot_size(int effective_scale, int antialiasing, PictureSize base) {
    // Integer division, kept at 1 or more: scale 6 with antialiasing 2 gives 3, so a 240x160 base
    // makes 720x480. Scale 2 with antialiasing 4 would give 0 and becomes 1.
    const int scale = std::max(1, effective_scale / std::max(1, antialiasing));
    return {scale * base.width, scale * base.height};
}

PictureSize thumbnail_size(PictureSize base) {
    // A 240x160 base gives 160x106, rounded down. The inner max prevents a division by zero, the
    // outer one a picture without rows.
    return {160, std::max(1, base.height * 160 / std::max(1, base.width))};
}

void Screenshots::request(PicturePresenter& presenter, const std::string& path, PictureSize size) {
    presenter.capture_width = size.width;
    presenter.capture_height = size.height;
    pending_ = path;
}

bool Screenshots::request_save_picture(PicturePresenter& presenter, PictureSize base) {
    // The presenter has one capture size for both uses, so a save picture isn't requested while
    // another copy is awaited.
    if (pending() || save_picture_wanted_) return false;
    const PictureSize t = thumbnail_size(base);
    presenter.capture_width = t.width;
    presenter.capture_height = t.height;
    save_picture_.clear();
    {
        std::lock_guard<std::mutex> g(shared_.lock);
        // The count as it stands now marks the picture's place: finish() pairs it with a save that
        // ends later. Clearing the path keeps an earlier save from getting this picture.
        pictured_save_count_ = shared_.save_count;
        shared_.last_save_path.clear();
    }
    save_picture_wanted_ = true;
    return true;
}

bool Screenshots::take_save_picture(const std::vector<uint32_t>& pixels, PictureSize size) {
    // The pixel count must match the size exactly, since the loops below index by it without
    // further checks.
    if (pending() || save_picture_wanted_ || size.width <= 0 || size.height <= 0 ||
        pixels.size() != size_t(size.width) * size_t(size.height))
        return false;
    const PictureSize t = thumbnail_size(size);
    // Each thumbnail pixel from the picture's pixel at its centre.
    save_picture_.resize(size_t(t.width) * size_t(t.height));
    for (int y = 0; y < t.height; ++y) {
        // Rounds down from the centre: for 240 columns shrunk to 160, thumbnail columns 0, 1 and 2
        // read source columns 0, 2 and 3, and the last one reads 239.
        const int sy = std::min(size.height - 1, (2 * y + 1) * size.height / (2 * t.height));
        for (int x = 0; x < t.width; ++x) {
            const int sx = std::min(size.width - 1, (2 * x + 1) * size.width / (2 * t.width));
            save_picture_[size_t(y) * size_t(t.width) + size_t(x)] = pixels[size_t(sy) * size_t(size.width) + size_t(sx)];
        }
    }
    save_w_ = t.width;
    save_h_ = t.height;
    std::lock_guard<std::mutex> g(shared_.lock);
    pictured_save_count_ = shared_.save_count;
    shared_.last_save_path.clear();
    return true;
}

void Screenshots::finish(PicturePresenter* presenter) {
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    if (!pending_.empty() && presenter && take_picture(*presenter, pixels, w, h)) {
        render::start_screenshot_writer(std::move(pending_), std::move(pixels), w, h);
        // A moved-from string has no guaranteed content, and an empty pending_ is what tells the
        // rest of the class that no screenshot is awaited.
        pending_.clear();
    }
    if (save_picture_wanted_ && pending_.empty() && presenter && take_picture(*presenter, save_picture_, save_w_, save_h_))
        save_picture_wanted_ = false;
    if (save_picture_.empty()) return;
    std::string path;
    {
        std::lock_guard<std::mutex> g(shared_.lock);
        // No save has finished since the picture was asked for, so it is kept for a later pass.
        if (shared_.save_count == pictured_save_count_) return;
        path = std::move(shared_.last_save_path);
        shared_.last_save_path.clear();
    }
    // The last six characters of the path give way to ".png": a path of 20 characters keeps its
    // first 14. After a failed or quiet save the path is empty, so no writer starts and the
    // picture is dropped below.
    if (path.size() > 6)
        render::start_save_picture_writer(path.substr(0, path.size() - 6) + ".png", std::move(save_picture_), save_w_,
                                          save_h_);
    save_picture_.clear();
}
