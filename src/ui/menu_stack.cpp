// The page stack and the keyboard, pad and mouse handling of the open menu.
#include "ui/menu_ui.hpp"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ui {

namespace {

// Picks the row the cursor starts on. A page with only info rows, or with no rows at all, gives 0,
// so the result need not be a selectable row or even a valid index.
int first_selectable(const MenuPage& page) {
    for (size_t i = 0; i < page.items.size(); ++i)
        if (!page.items[i].info) return int(i);
    return 0;
}

// Exactly 16000 still counts as centred and 16001 gives 1. SDL axis values run from -32768 to
// 32767, so the stick has to pass about half of its travel before it counts as pushed.
int stick_direction(int value) { return value < -16000 ? -1 : value > 16000 ? 1 : 0; }

// SDL's key code of the event, or the key of its scancode when the event has none.
SDL_Keycode key_of(const SDL_KeyboardEvent& key) {
    return key.keysym.sym ? key.keysym.sym : SDL_GetKeyFromScancode(key.keysym.scancode);
}

// Goes by key code and not by scancode, so paste follows the V of the user's keyboard layout.
// KMOD_CTRL covers the left and the right Ctrl key.
bool ctrl_v(const SDL_KeyboardEvent& key) { return key_of(key) == SDLK_v && (key.keysym.mod & KMOD_CTRL); }

// SDL hands over a buffer that the caller must release with SDL_free, so the text is copied into a
// string first. An empty or unreadable clipboard gives an empty string.
std::string clipboard_text() {
    if (!SDL_HasClipboardText()) return {};
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
}

}  // namespace

// SDL reports the mouse in window units while the context is sized in pixels, so handle_event
// multiplies mouse positions by this. A window 1280 units wide and backed by 2560 pixels gives 2.
// A width of zero gives 1 instead of a division by zero.
float Menu::pixel_density() const {
    if (!ui.window) return 1;
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(ui.window, &w, &h);
    SDL_GetWindowSizeInPixels(ui.window, &pw, &ph);
    return w > 0 ? float(pw) / float(w) : 1.0f;
}

// With no page on the stack this returns one shared empty page, so callers can read its rows, text
// or code without a check. Otherwise the reference points into pages: a push may move it and
// back() destroys it, so don't hold it across either.
const MenuPage& Menu::top() const {
    static const MenuPage empty;
    return pages.empty() ? empty : pages.back();
}

// Starts a new stack, dropping an earlier one together with its saved cursors. Nothing happens
// while the page document isn't loaded.
void Menu::open(MenuPage page) {
    if (!ui.page) return;
    pages.clear();
    pages.push_back(std::move(page));
    cursors.clear();
    cursor = first_selectable(pages.back());
    // The page is drawn while open, so its text input and rows come up together.
    menu_open = true;
    render_page();
    ui.page->show();
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(SDL_ENABLE);
}

// Saves the row of the page being covered. After open(), cursors holds one entry fewer than pages,
// and back() pops both together to return to that row.
void Menu::push(MenuPage page) {
    cursors.push_back(cursor);
    pages.push_back(std::move(page));
    cursor = first_selectable(pages.back());
    render_page();
}

// Swaps the top page in place and keeps the cursor as near as it can to where it was. The pages
// below and their saved cursors stay as they are.
void Menu::replace(MenuPage page) {
    if (pages.empty()) return;
    pages.back() = std::move(page);
    const auto& items = pages.back().items;
    int n = int(items.size());
    int at = std::min(cursor, n - 1);
    cursor = 0;
    // With the cursor at 5 and a new page of four rows, the search starts at row 3 and walks up
    // past info rows. If it finds none to select it ends at -1, and the first selectable row from
    // the top is taken, which then lies further down.
    if (n > 0) {
        while (at >= 0 && items[size_t(at)].info) --at;
        cursor = at >= 0 ? at : first_selectable(pages.back());
    }
    if (menu_open) render_page();
}

// A pending key wait is dropped first, or it would catch the next key meant for the page below.
// Going back from the last page closes the menu.
void Menu::back() {
    key_wait = nullptr;
    if (pages.size() <= 1) {
        close();
        return;
    }
    pages.pop_back();
    cursor = cursors.empty() ? 0 : cursors.back();
    if (!cursors.empty()) cursors.pop_back();
    render_page();
}

void Menu::close() {
    if (!ui.page) return;
    key_wait = nullptr;
    ui.page->hide();
    pages.clear();
    menu_open = false;
    // SDL keeps sending text events until text input is stopped, so it must not stay on once the
    // menu is closed.
    if (text_input_on) {
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_StopTextInput();
        text_input_on = false;
    }
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(SDL_DISABLE);
}

// Steps once for each push of the stick, not once for each event: readings of 5000, 17000, 20000,
// 3000 and 17000 step twice. A jump straight from one side to the other also steps. The caller's
// last is updated before step runs, so it is already right if step changes the page.
void Menu::stick_step(int value, int& last, const std::function<void(int)>& step) {
    int d = stick_direction(value);
    if (d != last && d != 0) {
        last = d;
        step(d);
        return;
    }
    last = d;
}

// Returns whether the menu took the event. A pending key wait comes first, then the text or code
// page's own handler, then the handling of ordinary rows. What a page handler refuses, such as
// mouse movement, goes on to the ordinary handling.
bool Menu::handle_event(const SDL_Event& e) {
    if (!menu_open) return false;

    if (key_wait) {
        bool give = false;
        switch (e.type) {
            case SDL_KEYDOWN:
                // Repeats are swallowed, so a key still held down from starting the wait isn't
                // taken as the answer.
                if (e.key.repeat) return true;
                // Escape cancels the wait without reaching the callback, so it can't be given as
                // an answer.
                if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
                    key_wait = nullptr;
                    render_page();
                    return true;
                }
                give = true;
                break;
            case SDL_CONTROLLERAXISMOTION:
            case SDL_CONTROLLERBUTTONDOWN: give = true; break;
            // Releases, clicks and the wheel are swallowed while waiting. Types not listed here,
            // such as mouse movement, go on to the handling below.
            case SDL_KEYUP:
            case SDL_CONTROLLERBUTTONUP:
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
            case SDL_MOUSEWHEEL: return true;
            default: break;
        }
        if (give) {
            // The callback runs through a copy, so it may change key_wait, for instance by closing
            // the menu, without destroying the function being run. A false result keeps the wait
            // going, as for a stick movement too small to accept.
            KeyWait wait = key_wait;
            if (wait(e)) {
                key_wait = nullptr;
                if (menu_open) render_page();
            }
            return true;
        }
    }

    if (top().text && handle_text_page_event(e)) return true;
    if (top().code && handle_code_page_event(e)) return true;

    switch (e.type) {
        case SDL_KEYDOWN: {
            // A held key must not activate, go back or remove again and again, so those skip
            // repeats. The arrow keys accept them, which lets a held key run through rows or
            // values.
            bool repeat = e.key.repeat != 0;
            switch (e.key.keysym.scancode) {
                case SDL_SCANCODE_RETURN:
                case SDL_SCANCODE_SPACE:
                case SDL_SCANCODE_KP_ENTER:
                    if (key_log && !pages.empty()) {
                        const auto& items = top().items;
                        const char* label = size_t(cursor) < items.size() ? items[size_t(cursor)].label.c_str() : "?";
                        std::printf("quarrend: menu: Enter on \"%s\" (item %d of %zu on \"%s\")%s\n", label, cursor,
                                    items.size(), top().title.c_str(), repeat ? " (a repeat)" : "");
                        std::fflush(stdout);
                    }
                    if (!repeat) activate_selected();
                    break;
                case SDL_SCANCODE_ESCAPE:
                case SDL_SCANCODE_BACKSPACE:
                    if (!repeat) back();
                    break;
                case SDL_SCANCODE_DELETE:
                    if (!repeat) remove_selected();
                    break;
                case SDL_SCANCODE_UP: move_selection(-1); break;
                case SDL_SCANCODE_DOWN: move_selection(1); break;
                case SDL_SCANCODE_LEFT: change_selected(-1); break;
                case SDL_SCANCODE_RIGHT: change_selected(1); break;
                default: break;
            }
            return true;
        }
        case SDL_KEYUP: return true;
        case SDL_MOUSEMOTION: {
            mouse_used = true;
            float density = pixel_density();
            if (ui.context) ui.context->process_mouse_move(int(float(e.motion.x) * density), int(float(e.motion.y) * density));
            return true;
        }
        // The left button goes to the engine, whose document events then reach the menu's
        // listener. The right button goes back a page without the engine seeing it.
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) {
                if (ui.context) ui.context->process_mouse_button_down(0);
            } else if (e.button.button == SDL_BUTTON_RIGHT) {
                back();
            }
            return true;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT && ui.context) ui.context->process_mouse_button_up(0);
            return true;
        case SDL_MOUSEWHEEL: {
            // One event moves one row however large the value is, and a purely sideways scroll,
            // with 0 here, moves nothing.
            float y = e.wheel.preciseY;
            if (y > 0) move_selection(-1);
            else if (y < 0 || std::isnan(y)) move_selection(1);
            return true;
        }
        case SDL_CONTROLLERAXISMOTION:
            if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) stick_step(e.caxis.value, stick_y, [this](int d) { move_selection(d); });
            else if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) stick_step(e.caxis.value, stick_x, [this](int d) { change_selected(d); });
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
            switch (e.cbutton.button) {
                case SDL_CONTROLLER_BUTTON_A: activate_selected(); break;
                case SDL_CONTROLLER_BUTTON_B: back(); break;
                case SDL_CONTROLLER_BUTTON_Y: remove_selected(); break;
                case SDL_CONTROLLER_BUTTON_BACK:
                case SDL_CONTROLLER_BUTTON_GUIDE:
                case SDL_CONTROLLER_BUTTON_START:
                case SDL_CONTROLLER_BUTTON_TOUCHPAD: close(); break;
                case SDL_CONTROLLER_BUTTON_DPAD_UP: move_selection(-1); break;
                case SDL_CONTROLLER_BUTTON_DPAD_DOWN: move_selection(1); break;
                case SDL_CONTROLLER_BUTTON_DPAD_LEFT: change_selected(-1); break;
                case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: change_selected(1); break;
                default: break;
            }
            return true;
        case SDL_CONTROLLERBUTTONUP: return true;
        default: return false;
    }
}

bool Menu::handle_text_page_event(const SDL_Event& e) {
    // Holds its own reference, because finishing or going back can remove the page that owns the
    // input while this function still uses it.
    std::shared_ptr<TextInput> input = top().text;
    // The callback and the text are copied before the call, since the callback may replace the
    // page or alter the input. It may also close the menu, hence the test before drawing. Without
    // a callback, Enter does nothing.
    auto finish = [&] {
        if (!input->done) return;
        auto done = input->done;
        std::string typed = input->typed;
        done(typed);
        if (menu_open) render_page();
    };
    switch (e.type) {
        case SDL_TEXTINPUT: type_text(e.text.text); return true;
        case SDL_KEYDOWN: {
            bool repeat = e.key.repeat != 0;
            auto sc = e.key.keysym.scancode;
            if (sc == SDL_SCANCODE_BACKSPACE) {
                // Removes a whole UTF-8 character: continuation bytes, whose top bits are 10, go
                // first and then the lead byte. For the bytes C3 A9 the loop drops A9 and stops at
                // C3, which the next line removes.
                std::string& t = input->typed;
                while (!t.empty() && (uint8_t(t.back()) & 0xC0) == 0x80) t.pop_back();
                if (!t.empty()) t.pop_back();
                render_text_box();
            } else if ((sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) && !repeat) {
                // Shift with Enter breaks the line only on a multi-line input; on a single-line
                // one it finishes like plain Enter.
                if (input->multi_line && (e.key.keysym.mod & KMOD_SHIFT)) type_text("\n");
                else finish();
            } else if (sc == SDL_SCANCODE_ESCAPE && !repeat) {
                back();
            } else if (ctrl_v(e.key)) {
                type_text(clipboard_text());
            }
            return true;
        }
        case SDL_KEYUP: return true;
        case SDL_CONTROLLERBUTTONDOWN:
            switch (e.cbutton.button) {
                case SDL_CONTROLLER_BUTTON_A:
                case SDL_CONTROLLER_BUTTON_START: finish(); break;
                case SDL_CONTROLLER_BUTTON_B: back(); break;
                case SDL_CONTROLLER_BUTTON_BACK:
                case SDL_CONTROLLER_BUTTON_GUIDE: close(); break;
                default: break;
            }
            return true;
        case SDL_CONTROLLERAXISMOTION:
        case SDL_MOUSEWHEEL: return true;
        default: return false;
    }
}

bool Menu::handle_code_page_event(const SDL_Event& e) {
    std::shared_ptr<CodeInput> input = top().code;
    // Keys are numbered by their place in the alphabet, with two more after it. With 36
    // characters, 0 to 35 are the characters, 36 is the key that Backspace and the pad's Y press,
    // and 37 the one that Enter and Start press.
    int n = int(input->alphabet.size());
    switch (e.type) {
        case SDL_CONTROLLERAXISMOTION:
            mouse_used = false;
            if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) stick_step(e.caxis.value, stick_x, [this](int d) { move_key_cursor(d, 0); });
            else if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) stick_step(e.caxis.value, stick_y, [this](int d) { move_key_cursor(0, d); });
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
            mouse_used = false;
            switch (e.cbutton.button) {
                case SDL_CONTROLLER_BUTTON_A: press_key(input->key_cursor); break;
                case SDL_CONTROLLER_BUTTON_B: back(); break;
                case SDL_CONTROLLER_BUTTON_Y: press_key(n); break;
                case SDL_CONTROLLER_BUTTON_START: press_key(n + 1); break;
                case SDL_CONTROLLER_BUTTON_BACK:
                case SDL_CONTROLLER_BUTTON_GUIDE: close(); break;
                case SDL_CONTROLLER_BUTTON_DPAD_UP: move_key_cursor(0, -1); break;
                case SDL_CONTROLLER_BUTTON_DPAD_DOWN: move_key_cursor(0, 1); break;
                case SDL_CONTROLLER_BUTTON_DPAD_LEFT: move_key_cursor(-1, 0); break;
                case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: move_key_cursor(1, 0); break;
                default: break;
            }
            return true;
        case SDL_MOUSEWHEEL: return true;
        case SDL_KEYDOWN: break;
        default: return false;
    }
    // Only key presses get this far, as the switch above returns for every other type.
    mouse_used = false;
    bool repeat = e.key.repeat != 0;
    auto sc = e.key.keysym.scancode;
    switch (sc) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
            if (!repeat) press_key(n + 1);
            return true;
        case SDL_SCANCODE_ESCAPE:
            if (!repeat) back();
            return true;
        case SDL_SCANCODE_BACKSPACE: press_key(n); return true;
        // Space types itself, repeats included, when the alphabet has a space. Otherwise it
        // presses the key under the key cursor, once per press.
        case SDL_SCANCODE_SPACE:
            if (input->alphabet.find(' ') != std::string::npos) type_code(" ");
            else if (!repeat) press_key(input->key_cursor);
            return true;
        case SDL_SCANCODE_DELETE:
            input->entered.clear();
            render_code_box();
            return true;
        case SDL_SCANCODE_RIGHT: move_key_cursor(1, 0); return true;
        case SDL_SCANCODE_LEFT: move_key_cursor(-1, 0); return true;
        case SDL_SCANCODE_DOWN: move_key_cursor(0, 1); return true;
        case SDL_SCANCODE_UP: move_key_cursor(0, -1); return true;
        default: break;
    }
    // Has to come before the letters below, or Ctrl+V would type a V.
    if (ctrl_v(e.key)) {
        type_code(clipboard_text());
        return true;
    }
    // SDL numbers the keypad's 1 to 9 in a row, so 7 gives '1' + 6 = '7'. Its 0 comes after 9 and
    // needs a test of its own.
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) {
        type_code(std::string(1, char('1' + (sc - SDL_SCANCODE_KP_1))));
        return true;
    }
    if (sc == SDL_SCANCODE_KP_0) type_code("0");
    else if (sc == SDL_SCANCODE_KP_MINUS) type_code("-");
    else if (sc == SDL_SCANCODE_KP_PERIOD) type_code(".");
    else {
        // Characters go by key code, so they follow the keyboard layout. Letters become capitals
        // with or without Shift: 'q' types "Q". Keys that match nothing type nothing but are still
        // taken.
        SDL_Keycode k = key_of(e.key);
        if (k >= 'a' && k <= 'z') type_code(std::string(1, char(k - 'a' + 'A')));
        else if (k >= '0' && k <= '9') type_code(std::string(1, char(k)));
        else if (k == SDLK_MINUS) type_code((e.key.keysym.mod & KMOD_SHIFT) ? "_" : "-");
        else if (k == SDLK_PERIOD) type_code(".");
    }
    return true;
}

}  // namespace ui
