// Screenshots and save pictures. With the GPU the picture is a copy of what the GPU draws next, so
// a request sets the presenter's capture size and a later pass takes the copy and hands the PNG
// to a writer thread; without the GPU the screenshot is written at once from the software picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PicturePresenter;
struct GameShared;

struct PictureSize {
    int width = 0, height = 0;
};

// "quarrend-<frame>.png" in the folder (which ends with its separator).
std::string screenshot_path(const std::string& folder, uint64_t frame);
// A GPU screenshot's size: the effective scale over the antialiasing (at least 1) times the base.
PictureSize gpu_screenshot_size(int effective_scale, int antialiasing, PictureSize base);
// A save's thumbnail: 160 wide, the base's shape.
PictureSize thumbnail_size(PictureSize base);

class Screenshots {
public:
    explicit Screenshots(GameShared& shared) : shared_(shared) {}

    // The hotkey with the GPU: the next drawn picture is copied at this size.
    void request(PicturePresenter& presenter, const std::string& path, PictureSize size);
    // The save's picture request (only when nothing is pending or wanted).
    bool request_save_picture(PicturePresenter& presenter, PictureSize base);
    // Without the GPU: the save's picture shrunk from the software picture now (0xAARRGGBB).
    bool take_save_picture(const std::vector<uint32_t>& pixels, PictureSize size);
    // Once a pass, before the wait: a copy that is ready goes to its writer.
    void finish(PicturePresenter* presenter);

    bool pending() const { return !pending_.empty(); }
    bool save_picture_wanted() const { return save_picture_wanted_; }

private:
    GameShared& shared_;
    std::string pending_;
    bool save_picture_wanted_ = false;
    std::vector<uint32_t> save_picture_;
    int save_w_ = 0, save_h_ = 0;
    uint64_t pictured_save_count_ = 0;
};

