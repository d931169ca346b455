// libFuzzer target for the open menu: the input is a run of steps, each a byte choosing what comes
// next and the bytes after it its arguments: keys, pad buttons, stick moves, wheel turns, text and
// pastes into a text page, code typed into a code page, pushes, replaces and backs, and the seat
// panel and loading screen filled with the input's own strings (a peer's names and platforms).
// Built by scripts/fuzz-ui.sh.
#include "ui/doc/cpu_raster.hpp"
#include "ui/menu_ui.hpp"
#include "ui/pads.hpp"

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Drives one long-lived menu through a session cut from the input bytes. Input is a cursor over
// the caller's buffer that hands out numbers and strings and yields zeros once it is empty, so a
// step that runs out of bytes still finishes. page() turns such bytes into a MenuPage whose
// callbacks share the entry point's local value and act on the same menu. The entry point opens a
// first page, runs the steps with a drawn frame after each, and closes the menu before value goes
// out of scope.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    int16_t word() { return int16_t(byte() | byte() << 8); }
    std::string text() {
        // std::min takes n by reference, so it sees the count left after byte() has taken the
        // length. With four bytes left and the first of them 45, the length asked for is 45 % 40 =
        // 5, but 3 bytes remain, so len is 3.
        size_t len = std::min<size_t>(byte() % 40, n);
        std::string s(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

// The callbacks hold value and m by reference, so both must outlive the page that is returned.
ui::MenuPage page(ui::Menu& m, Input& in, int& value) {
    int kind = in.byte() % 4;
    ui::MenuPage pg(in.text(), in.text(), {});
    int rows = in.byte() % 20;
    for (int i = 0; i < rows; ++i) {
        ui::MenuItem item(in.text(), in.text());
        uint8_t f = in.byte();
        item.info = f & 1;
        if (f & 2) item.value = [&value] { return std::to_string(value); };
        if (f & 4) item.change = [&value](int s) { value = std::clamp(value + s, -3, 3); };
        if (f & 8) item.activate = [&m] { m.back(); };
        if (f & 16) {
            item.slider_max = in.byte();
            item.slider_mark = int8_t(in.byte());
            item.slider_level = [&value] { return value * 40; };
            // Level and value convert at 40 to one: setting 100 stores 100 / 40 = 2, which reads
            // back as 80. A level of 255 stores 6, past the 3 that change clamps to, and the next
            // change brings it back to 3.
            item.set_slider = [&value](int v) { value = v / 40; };
        }
        item.flag = in.text();
        item.ping_ms = int8_t(in.byte()) * 3;
        item.tall = f & 32;
        item.picture = f & 64 ? in.text() : "";
        item.button = f & 128;
        item.progress = int8_t(in.byte()) * 3;
        item.badge = in.text();
        pg.items.push_back(std::move(item));
    }
    // Kind 0 leaves a page with rows only; the others add one special part beside the rows.
    if (kind == 1) {
        pg.text = std::make_shared<ui::TextInput>();
        pg.text->max_bytes = in.byte();
        pg.text->multi_line = in.byte() & 1;
        pg.text->allowed = in.text();
        pg.text->done = [&m](const std::string&) { m.back(); };
    } else if (kind == 2) {
        pg.code = std::make_shared<ui::CodeInput>();
        pg.code->alphabet = in.text();
        pg.code->slots = in.byte() % 12;
        // Drawn apart from slots, so minimum can be the larger of the two. The key cursor below
        // starts anywhere from -128 to 127, on a key or not.
        pg.code->minimum = in.byte() % 12;
        pg.code->action = in.text();
        pg.code->key_cursor = int8_t(in.byte());
        pg.code->submit = [&m](const std::string&) { m.back(); };
    } else if (kind == 3) {
        pg.qr = in.text();
        std::string side = in.text();
        if (!side.empty()) pg.side = [side](int) { return side; };
    }
    return pg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ui::Menu* menu = [] {
        auto* m = new ui::Menu;
        m->start_menu_ui(std::make_unique<ui::doc::CpuRaster>(128, 72), nullptr, 128, 72);
        // MenuListener asks this in place of SDL_GetMouseState. With the left button reported as
        // held, a motion over a slider counts as a drag without a real mouse.
        m->mouse_buttons = [] { return uint32_t(SDL_BUTTON_LMASK); };
        return m;
    }();
    ui::Menu& m = *menu;
    Input in{data, size};
    int value = 0;
    m.open(page(m, in, value));
    for (int step = 0; step < 64 && in.n; ++step) {
        SDL_Event e{};
        switch (in.byte() % 14) {
            case 0:
                e.type = SDL_KEYDOWN;
                e.key.keysym.scancode = SDL_Scancode(in.byte());
                e.key.keysym.sym = in.byte();
                e.key.keysym.mod = in.byte();
                e.key.repeat = in.byte() & 1;
                m.handle_event(e);
                break;
            case 1:
                e.type = in.byte() & 1 ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
                e.cbutton.button = in.byte() % 26;
                m.handle_event(e);
                break;
            case 2:
                e.type = SDL_CONTROLLERAXISMOTION;
                e.caxis.axis = in.byte() % 6;
                e.caxis.value = in.word();
                m.handle_event(e);
                break;
            case 3:
                e.type = SDL_MOUSEWHEEL;
                e.wheel.preciseY = float(int8_t(in.byte()));
                m.handle_event(e);
                break;
            case 4: {
                e.type = SDL_TEXTINPUT;
                // SDL's text field holds 32 bytes, so 31 characters and the terminator just fit.
                std::string t = in.text().substr(0, 31);
                std::memcpy(e.text.text, t.c_str(), t.size() + 1);
                m.handle_event(e);
                break;
            }
            case 5:
                e.type = SDL_MOUSEMOTION;
                e.motion.x = in.byte();
                e.motion.y = in.byte();
                m.handle_event(e);
                // SDL_Event is a union: without this reset the motion's fields would be read as
                // parts of the button event.
                e = SDL_Event{};
                e.type = in.byte() & 1 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
                e.button.button = SDL_BUTTON_LEFT;
                m.handle_event(e);
                break;
            case 6: m.push(page(m, in, value)); break;
            case 7: m.replace(page(m, in, value)); break;
            case 8: m.type_code(in.text()); break;
            case 9: m.press_key(int8_t(in.byte())); break;
            case 10: {
                std::vector<ui::SeatLine> seats(in.byte() % 5);
                for (auto& s : seats) {
                    s.label = in.text();
                    s.country = in.text();
                    s.name = in.text();
                    s.status = in.text();
                    s.platform = in.text();
                    s.mode = in.text();
                    s.level = int8_t(in.byte());
                    s.ping = in.word();
                    s.kind = in.byte();
                    s.rollback = int8_t(in.byte());
                    // A signed byte times 2 gives even values from -256 to 254, so percentages
                    // below 0 and above 100 both occur.
                    s.progress = int8_t(in.byte()) * 2;
                }
                ui::SeatListHead head;
                head.spectators = int8_t(in.byte());
                head.difficulty = int8_t(in.byte());
                head.status_text = in.text();
                head.status_percent = int8_t(in.byte()) * 2;
                head.status_colour = char(in.byte());
                m.show_seats(seats, in.text(), head);
                break;
            }
            case 11: {
                std::vector<std::string> steps(in.byte() % 4);
                for (auto& s : steps) s = in.text();
                m.show_loading(in.text(), int8_t(in.byte()) * 2, in.text(), in.text(), steps, int8_t(in.byte()));
                // The loading steps serve again as the button labels, none to three of them.
                m.show_problem_buttons(steps, int8_t(in.byte()), in.byte() & 1);
                m.problem_button_at(in.byte(), in.byte());
                break;
            }
            case 12: m.show_watching_bar(in.text(), in.text()); break;
            default:
                (void)ui::pad_code_name(in.word(), nullptr);
                m.change_with_wrap(in.byte() & 1 ? 1 : -1);
                break;
        }
        m.draw_menu_frame(nullptr, nullptr, 128, 72);
    }
    m.close();
    return 0;
}
