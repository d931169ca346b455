// qdev menu-drive: the menu's test stack driven by a script of events (and, in a window, by the
// real mouse, keyboard and pads), printing what the menu shows after each.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "render/picture_presenter.hpp"
#include "ui/doc/cpu_raster.hpp"
#include "ui/pads.hpp"
#include "ui/render_backend.hpp"
#include "ui/test_page.hpp"
#include "ui/test_stack.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Options {
    int w = 1280, h = 720, frames = -1;
    std::string page = "rows", script, out;
    bool window = false;
};

// The events of one script line; an empty list and a message when the line is not understood.
std::vector<SDL_Event> script_events(const std::string& line, std::string& error, uint32_t& buttons) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::vector<SDL_Event> out;
    SDL_Event e{};
    if (word == "key") {
        std::string name;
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
        if (a == SDL_CONTROLLER_AXIS_INVALID || !in) {
            error = "axis takes an axis name and a value";
            return {};
        }
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.axis = uint8_t(a);
        e.caxis.value = int16_t(std::clamp(value, -32768, 32767));
        out.push_back(e);
    } else if (word == "click" || word == "move" || word == "press" || word == "release") {
        int x = 0, y = 0;
        if (word != "release" && !(in >> x >> y)) {
            error = word + " takes X Y";
            return {};
        }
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
        e.wheel.y = int(std::clamp(y, -1000.0f, 1000.0f));
        out.push_back(e);
    } else if (word == "text") {
        std::string text;
        std::getline(in >> std::ws, text);
        for (size_t at = 0; at < text.size(); at += 31) {
            SDL_Event t{};
            t.type = SDL_TEXTINPUT;
            std::string part = text.substr(at, 31);
            std::memcpy(t.text.text, part.c_str(), part.size() + 1);
            out.push_back(t);
        }
    } else {
        error = "unknown step \"" + word + "\" (key, pad, axis, click, move, press, release, wheel, text)";
    }
    return out;
}

std::vector<std::string> script_lines(const std::string& path, bool& ok) {
    std::vector<std::string> lines;
    ok = true;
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
        lines.push_back(line.substr(a, line.find_last_not_of(" \t\r") + 1 - a));
    }
    return lines;
}

// The rows' places in window coordinates, for tools that drive a window's pointer.
void print_places(ui::Menu& menu, float density) {
    menu.ui.page->update_layout();
    auto print = [&](const std::string& name, ui::doc::Element* e) {
        if (!e || !e->is_visible()) return;
        std::printf("place %s %d %d %d %d\n", name.c_str(), int(e->absolute_left() / density),
                    int(e->absolute_top() / density), int(e->offset_width() / density), int(e->offset_height() / density));
    };
    for (size_t i = 0; i < menu.top().items.size(); ++i) {
        std::string id = "r";
        id += std::to_string(i);
        ui::doc::Element* row = menu.ui.page->get_element_by_id(id);
        print(id, row);
        if (!row) continue;
        for (auto& c : row->children()) {
            if (c->is_class_set("slider")) print(id + ".slider", c.get());
            if (c->is_class_set("value"))
                for (auto& v : c->children())
                    if (v->is_class_set("back")) print(id + ".back", v.get());
        }
    }
    std::fflush(stdout);
}

void table(qdev::OptionTable& t, Options& o) {
    t.value("--size", "WxH", "the menu's size, from 16x16 to 8192x8192 (1280x720 without it)",
            qdev::size(o.w, o.h, 16, 8192, "--size takes WxH, from 16x16 to 8192x8192"));
    t.value("--page", "PAGE", "the page it opens: rows (the default), text, code, qr or room", o.page);
    t.value("--script", "FILE", "the events, one a line: key, pad, axis, click, move, press, release, wheel, text", o.script);
    t.value("--out", "DIR", "writes each step's picture there", o.out);
    t.flag("--window", "in a real window, driven also by the mouse, keyboard and pads", o.window);
    t.value("--frames", "N", "frames drawn a step (in a window: frames shown before it ends)",
            qdev::count(o.frames, 1, INT32_MAX, "--frames takes a count of at least 1"));
}

int menu_drive(Options& o) {
    std::error_code made;
    if (!o.out.empty()) std::filesystem::create_directories(o.out, made);
    bool ok = true;
    std::vector<std::string> lines = script_lines(o.script, ok);
    if (!ok) {
        std::fprintf(stderr, "menu-drive: can't read the script %s\n", o.script.c_str());
        return 1;
    }
    // Without a window SDL's video runs on its dummy driver: keys then have their key codes.
    if (!o.window) SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER | SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "menu-drive: SDL didn't start (%s)\n", SDL_GetError());
        return 1;
    }

    ui::NoticeBoard notices;
    uint32_t buttons = 0;
    int rc = 0;
    GpuDevice gpu;
    SDL_Window* window = nullptr;
    {
        ui::Menu menu;
        ui::TestStack stack{menu, notices};
        PicturePresenter presenter;
        ui::doc::CpuRaster* cpu = nullptr;
        if (o.window) {
            window = SDL_CreateWindow("qdev menu-drive", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, o.w, o.h,
                                      SDL_WINDOW_VULKAN | SDL_WINDOW_ALLOW_HIGHDPI);
            if (!window || !create_gpu_device(gpu, window, true) || !setup_presenter(presenter, gpu)) {
                std::fprintf(stderr, "menu-drive: no window or GPU (%s)\n", window ? gpu.error.c_str() : SDL_GetError());
                if (window) SDL_DestroyWindow(window);
                SDL_Quit();
                return 1;
            }
            if (!menu.start_menu_ui(gpu.device, window)) rc = 1;
        } else {
            auto raster = std::make_unique<ui::doc::CpuRaster>(o.w, o.h);
            cpu = raster.get();
            if (!menu.start_menu_ui(std::move(raster), nullptr, o.w, o.h)) rc = 1;
        }
        if (rc) {
            std::fprintf(stderr, "menu-drive: %s\n", menu.error.c_str());
        } else {
            // Pushed events don't reach SDL's own mouse state: the listener reads what the script holds.
            if (!o.window) menu.mouse_buttons = [&buttons] { return buttons; };
            if (!ui::open_test_stack(stack, o.page)) {
                std::fprintf(stderr, "menu-drive: no page named %s (rows, text, code, qr, room)\n", o.page.c_str());
                rc = 2;
            }
        }
        if (rc == 0) {
            ui::show_test_overlay(stack, true);
            menu.refresh_page();
            post_notice(notices, "A NOTICE FOR A FEW SECONDS", 3);
            std::vector<uint8_t> rgba;
            ui::draw_test_picture(rgba, o.w, o.h);
            std::vector<uint32_t> picture(size_t(o.w) * o.h);
            for (size_t i = 0; i < picture.size(); ++i)
                picture[i] = 0xFF000000u | uint32_t(rgba[i * 4]) << 16 | uint32_t(rgba[i * 4 + 1]) << 8 | rgba[i * 4 + 2];
            int64_t fake_ns = 0;
            if (!o.window) menu.clock_ns = [&fake_ns] { return fake_ns; };
            presenter.overlay = [&](gpu::CommandBuffer* cb, gpu::Texture* tex, unsigned tw, unsigned th) {
                menu.draw_menu_frame(cb, tex, tw, th);
            };
            int step = 0;
            auto draw = [&] {
                menu.show_notice(notices);
                if (o.window) {
                    present_picture(presenter, picture.data(), picture.size(), o.w, o.h);
                    return;
                }
                for (int f = 0; f < std::max(o.frames, 1); ++f) {
                    cpu->pixels() = rgba;
                    menu.draw_menu_frame(nullptr, nullptr, unsigned(o.w), unsigned(o.h));
                    fake_ns += 16666667;
                }
                if (!o.out.empty()) {
                    char name[32];
                    std::snprintf(name, sizeof name, "/step-%03d.png", step);
                    if (!ui::doc::write_png_file(o.out + name, o.w, o.h, cpu->pixels())) {
                        std::fprintf(stderr, "menu-drive: couldn't write %s%s\n", o.out.c_str(), name);
                        rc = 1;
                    }
                }
            };
            auto report = [&](const std::string& what) {
                std::printf("step %d (%s): %s\n", step, what.c_str(), ui::test_stack_state(stack).c_str());
                std::fflush(stdout);
            };
            // Esc on a closed menu opens it again, as the game's main loop does.
            auto give = [&](const SDL_Event& e) {
                if (ui::handle_pad_event(stack.pads, e, stack.menu_button_held_by)) return;
                if (menu.handle_event(e)) return;
                if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE && !e.key.repeat)
                    ui::open_test_stack(stack, "rows");
            };
            draw();
            report("start");
            print_places(menu, menu.pixel_density());
            for (const std::string& line : lines) {
                std::string error;
                std::vector<SDL_Event> events = script_events(line, error, buttons);
                if (!error.empty()) {
                    std::fprintf(stderr, "menu-drive: %s\n", error.c_str());
                    rc = 2;
                    break;
                }
                ++step;
                for (const SDL_Event& e : events) {
                    give(e);
                    if (e.type == SDL_MOUSEBUTTONUP) buttons = 0;
                }
                draw();
                report(line);
            }
            if (o.window) {
                // The window's own events, until it is closed or the frames run out.
                int frames = o.frames < 0 ? 1 << 30 : o.frames;
                bool running = true;
                for (int f = 0; f < frames && running; ++f) {
                    SDL_Event e;
                    while (SDL_PollEvent(&e)) {
                        if (e.type == SDL_QUIT) running = false;
                        bool input = e.type == SDL_KEYDOWN || e.type == SDL_TEXTINPUT || e.type == SDL_MOUSEBUTTONDOWN ||
                                     e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEWHEEL ||
                                     e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERAXISMOTION;
                        give(e);
                        if (input) {
                            ++step;
                            report(e.type == SDL_MOUSEMOTION ? "mouse moved" : "event");
                        }
                    }
                    draw();
                }
            }
        }
        presenter.overlay = nullptr;
        if (o.window) gpu::wait_for_idle(gpu.device);
        menu.stop_menu_ui();
        if (o.window) destroy_presenter(presenter);
        for (SDL_GameController* p : stack.pads.pads) SDL_GameControllerClose(p);
    }
    if (o.window) destroy_gpu_device(gpu);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return rc;
}

}  // namespace

QDEV_COMMAND("menu-drive", "the menu's test stack driven by events, its state printed after each", Options, table,
             menu_drive);
