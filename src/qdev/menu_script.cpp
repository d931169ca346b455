// The scripted menus' shared parts: see menu_script.hpp.
#include "qdev/menu_script.hpp"

#include "ui/test_page.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qdev {

// Turns a script's text into SDL events and gives the menu a surface to appear on. script_lines
// trims a file down to its steps, script_events converts one step, and MenuSurface draws the
// result, either in a GPU window or on the CPU rasteriser with a clock that advances only as
// frames are drawn. start must succeed before draw or run_window is used. The test picture is made
// once in start and reused as the backdrop of each frame.
const char* const kScriptSteps = "key, pad, axis, click, move, press, release, wheel, text, wait";

// An empty result is not in itself a failure, since "wait" gives one too. Only error tells them
// apart, and it is written only on failure, so the caller must pass it in empty.
std::vector<SDL_Event> script_events(const std::string& line, std::string& error, uint32_t& buttons) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::vector<SDL_Event> out;
    SDL_Event e{};
    if (word == "key") {
        std::string name;
        // Takes the rest of the line rather than one word, because SDL key names may hold spaces,
        // as in "key Left Shift".
        std::getline(in >> std::ws, name);
        SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
        if (sc == SDL_SCANCODE_UNKNOWN) {
            error = "no key named \"" + name + "\"";
            return {};
        }
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        out.push_back(e);
        e.type = SDL_KEYUP;
        out.push_back(e);
    } else if (word == "pad") {
        std::string name;
        in >> name;
        // SDL names the face buttons by letter, so positions are translated first: "pad south"
        // looks up "a". Other names go to SDL unchanged.
        const char* faces[][2] = {{"south", "a"}, {"east", "b"}, {"west", "x"}, {"north", "y"}};
        for (auto& f : faces)
            if (name == f[0]) name = f[1];
        SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name.c_str());
        if (b == SDL_CONTROLLER_BUTTON_INVALID) {
            error = "no pad button named \"" + name + "\"";
            return {};
        }
        e.type = SDL_CONTROLLERBUTTONDOWN;
        e.cbutton.button = uint8_t(b);
        out.push_back(e);
        e.type = SDL_CONTROLLERBUTTONUP;
        out.push_back(e);
    } else if (word == "axis") {
        std::string name;
        int value = 0;
        in >> name >> value;
        SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(name.c_str());
        // The stream test catches a missing or non-numeric value, which would otherwise pass as a
        // number.
        if (a == SDL_CONTROLLER_AXIS_INVALID || !in) {
            error = "axis takes an axis name and a value";
            return {};
        }
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.axis = uint8_t(a);
        // Clamped before narrowing so that a large value doesn't wrap: 40000 becomes 32767.
        e.caxis.value = int16_t(std::clamp(value, -32768, 32767));
        out.push_back(e);
    } else if (word == "click" || word == "move" || word == "press" || word == "release") {
        int x = 0, y = 0;
        // "release" takes no coordinates; the others fail unless both numbers can be read.
        if (word != "release" && !(in >> x >> y)) {
            error = word + " takes X Y";
            return {};
        }
        // The motion goes first because the button events below carry no position of their own.
        if (word != "release") {
            e.type = SDL_MOUSEMOTION;
            e.motion.x = x;
            e.motion.y = y;
            out.push_back(e);
        }
        SDL_Event b{};
        b.button.button = SDL_BUTTON_LEFT;
        if (word == "click" || word == "press") {
            b.type = SDL_MOUSEBUTTONDOWN;
            out.push_back(b);
            buttons = SDL_BUTTON_LMASK;
        }
        if (word == "click" || word == "release") {
            b.type = SDL_MOUSEBUTTONUP;
            out.push_back(b);
        }
    } else if (word == "wheel") {
        float y = 0;
        in >> y;
        e.type = SDL_MOUSEWHEEL;
        e.wheel.preciseY = y;
        // The whole-number field truncates towards zero: "wheel 0.5" gives y 0, while preciseY
        // keeps 0.5.
        e.wheel.y = int(std::clamp(y, -1000.0f, 1000.0f));
        out.push_back(e);
    } else if (word == "text") {
        std::string text;
        std::getline(in >> std::ws, text);
        // SDL's text event holds 32 bytes with the terminating zero, so longer text is split: 70
        // bytes become events of 31, 31 and 8.
        for (size_t at = 0; at < text.size(); at += 31) {
            SDL_Event t{};
            t.type = SDL_TEXTINPUT;
            std::string part = text.substr(at, 31);
            std::memcpy(t.text.text, part.c_str(), part.size() + 1);
            out.push_back(t);
        }
    } else if (word == "wait") {
        // No event: a step in which only the game's own threads move on.
    } else {
        error = "unknown step \"" + word + "\" (" + std::string(kScriptSteps) + ")";
    }
    return out;
}

std::vector<std::string> script_lines(const std::string& path, bool& ok) {
    std::vector<std::string> lines;
    ok = true;
    // An empty path means no script, which counts as success.
    if (path.empty()) return lines;
    std::ifstream in(path);
    if (!in) {
        ok = false;
        return lines;
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t a = line.find_first_not_of(" \t\r");
        if (a == std::string::npos || line[a] == '#') continue;
        // Cuts blanks and a carriage return off both ends. For "  key Return\r" the first kept
        // index is 2 and the last 11, so 11 + 1 - 2 = 10 characters remain.
        lines.push_back(line.substr(a, line.find_last_not_of(" \t\r") + 1 - a));
    }
    return lines;
}

// Nothing is created until start. title is kept as a pointer, so the string must outlive the
// surface.
MenuSurface::MenuSurface(ui::Menu& menu, const char* title, int width, int height, bool window, int frames)
    : menu_(menu), title_(title), w_(width), h_(height), frames_(frames), want_window_(window) {}

bool MenuSurface::start(std::string& error) {
    if (want_window_) {
        window_ = SDL_CreateWindow(title_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w_, h_,
                                   SDL_WINDOW_VULKAN | SDL_WINDOW_ALLOW_HIGHDPI);
        // The chain stops at the first failure, and presenter_up_ records whether the presenter
        // was set up, for the destructor. The message takes SDL's error when the window is missing
        // and the device's otherwise.
        if (!window_ || !create_gpu_device(gpu_, window_, true) || !(presenter_up_ = setup_presenter(presenter_, gpu_))) {
            error = std::string("no window or GPU (") + (window_ ? gpu_.error : SDL_GetError()) + ")";
            return false;
        }
        if (!menu_.start_menu_ui(gpu_.device, window_)) {
            error = menu_.error;
            return false;
        }
        presenter_.overlay = [this](gpu::CommandBuffer* cb, gpu::Texture* tex, unsigned tw, unsigned th) {
            menu_.draw_menu_frame(cb, tex, tw, th);
        };
    } else {
        auto raster = std::make_unique<ui::doc::CpuRaster>(w_, h_);
        cpu_ = raster.get();
        if (!menu_.start_menu_ui(std::move(raster), nullptr, w_, h_)) {
            error = menu_.error;
            return false;
        }
        // Pushed events don't reach SDL's own mouse state: the listener reads what the script holds.
        menu_.mouse_buttons = [this] { return buttons; };
        // Time depends on the number of frames drawn and not on the machine's speed, so animations
        // land on the same moment in each run.
        menu_.clock_ns = [this] { return fake_ns_; };
    }
    ui::draw_test_picture(rgba_, w_, h_);
    picture_.resize(size_t(w_) * size_t(h_));
    for (size_t i = 0; i < picture_.size(); ++i)
        picture_[i] = 0xFF000000u | uint32_t(rgba_[i * 4]) << 16 | uint32_t(rgba_[i * 4 + 1]) << 8 | rgba_[i * 4 + 2];
    return true;
}

// Teardown runs in reverse of start: the overlay that captures this is cleared, the GPU finishes
// its work, and then the menu, presenter, device and window go in turn. It also copes with a start
// that failed partway.
MenuSurface::~MenuSurface() {
    presenter_.overlay = nullptr;
    if (window_ && gpu_.device) gpu::wait_for_idle(gpu_.device);
    menu_.stop_menu_ui();
    if (presenter_up_) destroy_presenter(presenter_);
    if (window_) destroy_gpu_device(gpu_);
    if (window_) SDL_DestroyWindow(window_);
}

bool MenuSurface::draw(int step, const std::string& out) {
    // With a window, one frame is presented, the overlay adds the menu, and step and out are
    // ignored.
    if (window_) {
        present_picture(presenter_, picture_.data(), picture_.size(), w_, h_);
        return true;
    }
    for (int f = 0; f < std::max(frames_, 1); ++f) {
        // The backdrop is restored for each frame, because the previous one left the menu drawn
        // over it.
        cpu_->pixels() = rgba_;
        menu_.draw_menu_frame(nullptr, nullptr, unsigned(w_), unsigned(h_));
        // One sixtieth of a second in nanoseconds. At least one frame is drawn, even when frames_
        // is zero or negative.
        fake_ns_ += 16666667;
    }
    if (out.empty()) return true;
    char name[32];
    // The number is padded to three digits, so step 7 is written as out/step-007.png.
    std::snprintf(name, sizeof name, "/step-%03d.png", step);
    if (ui::doc::write_png_file(out + name, w_, h_, cpu_->pixels())) return true;
    std::fprintf(stderr, "%s: couldn't write %s%s\n", title_, out.c_str(), name);
    return false;
}

void MenuSurface::run_window(const std::function<void(const SDL_Event&)>& give,
                             const std::function<void(const SDL_Event&)>& input, const std::function<bool()>& go_on,
                             const std::function<void()>& frame) {
    if (!window_) return;
    // A negative count stands for practically no limit, while zero draws no frame at all.
    const int frames = frames_ < 0 ? 1 << 30 : frames_;
    bool running = true;
    for (int f = 0; f < frames && running; ++f) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT && !go_on) running = false;
            const bool is_input = (e.type == SDL_QUIT && go_on) || e.type == SDL_KEYDOWN || e.type == SDL_TEXTINPUT || e.type == SDL_MOUSEBUTTONDOWN ||
                                  e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEMOTION ||
                                  e.type == SDL_MOUSEWHEEL || e.type == SDL_CONTROLLERBUTTONDOWN ||
                                  e.type == SDL_CONTROLLERAXISMOTION;
            // Each event reaches give first, so input sees the menu after it has handled the
            // event. Events outside the list above, such as a key's release, go to give alone.
            give(e);
            if (is_input && input) input(e);
            // Ending doesn't cut the pass short: the remaining queued events are still handed out,
            // and frame and draw run once more before the loop stops.
            if (go_on && !go_on()) running = false;
        }
        if (frame) frame();
        draw(0, "");
    }
}

}  // namespace qdev
