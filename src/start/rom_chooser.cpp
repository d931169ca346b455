// The ROM set chooser in its three forms: on the menu over the GPU picture, in message boxes when
// the GPU is up but the menu isn't, and on SDL's 2D renderer without a GPU.
#include "start/rom_chooser.hpp"

#include "m3/rom/rom_check.hpp"
#include "ui/menu_ui.hpp"

#include <cstdio>
#include <filesystem>

namespace {

// The callback only leaves its answer in the screen, under the lock, because it may come on
// another thread; take_answer() picks it up in the page's loop. It holds a reference to the
// screen, which must therefore outlive the dialog.
void open_dialog(StartScreen& screen) {
    screen.dialog_open = screen.dialog.open(chooser_text::dialog_title, platform::zip_file_filters(), [&screen](platform::FileDialogAnswer a) {
        std::lock_guard<std::mutex> g(screen.lock);
        screen.dialog_path = std::move(a.path);
        screen.dialog_problem = std::move(a.problem);
        screen.dialog_ready = true;
    });
}

// What the dialog gave since the last look.
struct Answer {
    // none means no answer has come yet, while cancelled means the dialog closed with neither a
    // path nor a problem.
    enum Kind { none, accepted, refused, cancelled, failed } kind = none;
    std::string text;  // the path, the verdict or the problem
};

Answer take_answer(StartScreen& screen) {
    std::string path, problem;
    {
        // The lock is held just to move the answer out. The check of the zip below can take a
        // while and runs without it, so the callback is never kept waiting for that.
        std::lock_guard<std::mutex> g(screen.lock);
        if (!screen.dialog_ready) return {};
        // Clearing the flag here means that each answer is handled once.
        screen.dialog_ready = false;
        path = std::move(screen.dialog_path);
        problem = std::move(screen.dialog_problem);
    }
    // From here on handle_event() takes keys and clicks again.
    screen.dialog_open = false;
    if (!problem.empty()) {
        std::printf("quarrend: %s: name tolvenix.zip (or its folder) on the command line\n", problem.c_str());
        return {Answer::failed, "There is no file dialog here (" + problem + "): name tolvenix.zip on the command line."};
    }
    if (path.empty()) return {Answer::cancelled, {}};
    // The path is UTF-8; going through u8string keeps names with other letters whole where the
    // system's narrow encoding is a different one.
    std::string verdict = m3::check_rom_set(std::filesystem::path(std::u8string(path.begin(), path.end())));
    if (verdict.empty()) return {Answer::accepted, path};
    std::printf("quarrend: the ROM set at %s: %s\n", path.c_str(), verdict.c_str());
    return {Answer::refused, verdict};
}

// The keys, pad buttons and mouse of the two page forms. hit: the choice under a point, or -1.
enum class Act { nothing, leave, activate };

template <typename Hit>
Act handle_event(StartScreen& screen, const SDL_Event& e, int& selected, Hit hit) {
    if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
        return Act::leave;
    if (e.type == SDL_CONTROLLERDEVICEADDED) {
        // SDL sends button events only for controllers that have been opened, so a pad plugged in
        // while the page shows is opened at once and kept in the screen's list.
        if (SDL_GameController* pad = SDL_GameControllerOpen(e.cdevice.which)) screen.pads.push_back(pad);
        return Act::nothing;
    }
    // An open dialog makes the page deaf to keys, buttons and the mouse, so a second dialog can't
    // be opened over the first. Closing the window and new pads are dealt with above and still
    // work.
    if (screen.dialog_open) return Act::nothing;
    // The 2 added keeps the sum from going negative: up from choice 0 gives (0 - 1 + 2) % 2 = 1,
    // and down from choice 1 gives (1 + 1 + 2) % 2 = 0.
    auto step = [&](int d) { selected = (selected + d + 2) % 2; };
    switch (e.type) {
    case SDL_KEYDOWN:
        switch (e.key.keysym.sym) {
        case SDLK_UP:
        case SDLK_LEFT: step(-1); break;
        case SDLK_DOWN:
        case SDLK_RIGHT:
        case SDLK_TAB: step(1); break;
        case SDLK_RETURN:
        case SDLK_SPACE:
        case SDLK_KP_ENTER: return Act::activate;
        case SDLK_ESCAPE: return Act::leave;
        default: break;
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (e.cbutton.button == SDL_CONTROLLER_BUTTON_A || e.cbutton.button == SDL_CONTROLLER_BUTTON_START)
            return Act::activate;
        if (e.cbutton.button == SDL_CONTROLLER_BUTTON_DPAD_UP) step(-1);
        if (e.cbutton.button == SDL_CONTROLLER_BUTTON_DPAD_DOWN) step(1);
        break;
    case SDL_MOUSEMOTION:
        // A pointer outside both choices leaves the selection as it was, so the keyboard's choice
        // isn't lost.
        if (int i = hit(float(e.motion.x), float(e.motion.y)); i >= 0) selected = i;
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button != SDL_BUTTON_LEFT) break;
        if (int i = hit(float(e.button.x), float(e.button.y)); i >= 0) {
            selected = i;
            return Act::activate;
        }
        break;
    default: break;
    }
    return Act::nothing;
}

// Both page forms: the loop over events and dialog answers; draw(message, selected) draws a frame.
template <typename Draw, typename Hit>
std::optional<std::string> run_page(StartScreen& screen, std::string message, Draw draw, Hit hit) {
    // 0 is the choice that opens the dialog, 1 is the one that quits, in the order of
    // chooser_text::choices.
    int selected = 0;
    for (;;) {
        Answer a = take_answer(screen);
        if (a.kind == Answer::accepted) return a.text;
        // A cancelled dialog changes nothing: the message shown before it stays.
        if (a.kind == Answer::refused || a.kind == Answer::failed) message = a.text;
        SDL_Event e;
        bool pending = false;
        while (SDL_PollEvent(&e)) {
            pending = true;
            Act act = handle_event(screen, e, selected, hit);
            if (act == Act::leave) return std::nullopt;
            if (act == Act::activate) {
                if (selected == 1) return std::nullopt;
                // The loop goes on with the events still queued, and handle_event() drops further
                // presses among them once dialog_open is set.
                open_dialog(screen);
            }
        }
        // A pass that had events draws nothing; the next pass without events shows their effect.
        if (!pending) {
            draw(message, selected);
            // Counts drawn frames for a run with a frame limit: from 2, the first draw leaves 1
            // and the second ends the page as if the user had left. A count that starts at 0 never
            // ends it.
            if (screen.frames_left > 0 && --screen.frames_left == 0) return std::nullopt;
        }
        SDL_Delay(16);
    }
}

std::optional<std::string> menu_page(StartScreen& screen, const std::string& message) {
    ui::Menu& menu = *screen.menu;
    auto draw = [&](const std::string& msg, int selected) {
        const std::string detail = screen.dialog_open ? chooser_text::waiting : msg;
        menu.show_loading(chooser_text::title, -1, detail,
                          "QUARREND NEEDS THE ARCADE'S ROM SET, TOLVENIX.ZIP, IN THE LAYOUT THAT ARCADE EMULATORS USE.",
                          {}, 0);
        // While the dialog is open no choice is given as selected (-1), in step with the input
        // being ignored then.
        menu.show_problem_buttons({chooser_text::choices[0], chooser_text::choices[1]},
                                  screen.dialog_open ? -1 : selected, !screen.dialog_open && !msg.empty());
        present_start_frame(screen);
    };
    auto hit = [&](float x, float y) { return menu.problem_button_at(x, y); };
    std::optional<std::string> chosen = run_page(screen, message, draw, hit);
    // Reached however run_page() ends, so the start pages are closed after a choice and after
    // leaving alike.
    close_start_pages(menu);
    return chosen;
}

std::optional<std::string> renderer_page(StartScreen& screen, const std::string& message) {
    SDL_Renderer* r = screen.software();
    // With no renderer there is no page to draw, so one message box says what is needed and the
    // run goes on as if the user had left.
    if (!r) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quarrend", "Quarrend needs its ROM set, tolvenix.zip.",
                                 screen.window);
        return std::nullopt;
    }
    auto draw = [&](const std::string& msg, int selected) {
        SDL_SetRenderDrawColor(r, start_colour::background.r, start_colour::background.g, start_colour::background.b,
                               255);
        SDL_RenderClear(r);
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(r, &w, &h);
        const float s = float(start_text_scale(h));
        auto line = [&](const std::string& t, float y, float scale, const SDL_Color& c) {
            return draw_centred_text(r, t, y, scale, c.r, c.g, c.b);
        };
        line(chooser_text::title, 0.22f, h < 600 ? 2 : 4, start_colour::title);
        line(chooser_text::line1, 0.36f, s, start_colour::text);
        line(chooser_text::line2, 0.41f, s, start_colour::text);
        if (!msg.empty()) line(msg, 0.48f, s, start_colour::message);
        for (int i = 0; i < 2; ++i) {
            const bool on = i == selected;
            TextRect t = line(chooser_text::choices[i], i == 0 ? 0.58f : 0.66f, s,
                              on ? start_colour::selected : start_colour::other);
            // The frame and the mouse area are the text's rectangle grown by 16 * s at the left
            // and right and 8 * s above and below: at s = 2, a text of 200 by 16 gets 264 by 48.
            // hit() reads what the last draw stored here.
            screen.choices[i] = {t.x - 16 * s, t.y - 8 * s, t.w + 32 * s, t.h + 16 * s};
            if (on) {
                const SDL_Color& f = start_colour::title;
                SDL_SetRenderDrawColor(r, f.r, f.g, f.b, 255);
                SDL_FRect frame{screen.choices[i].x, screen.choices[i].y, screen.choices[i].w, screen.choices[i].h};
                SDL_RenderDrawRectF(r, &frame);
            }
        }
        line(screen.dialog_open ? chooser_text::waiting : chooser_text::help, 0.86f, s, start_colour::text);
        SDL_RenderPresent(r);
    };
    auto hit = [&](float x, float y) {
        for (int i = 0; i < 2; ++i) {
            const TextRect& c = screen.choices[i];
            if (x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h) return i;
        }
        return -1;
    };
    return run_page(screen, message, draw, hit);
}

// Has no page and no choices of its own: the message box blocks until it is dismissed, then the
// dialog opens straight away.
std::optional<std::string> message_box_chooser(StartScreen& screen, const std::string& message) {
    std::string text = std::string(chooser_text::line1) + " " + chooser_text::line2;
    if (!message.empty()) text += "\n\n" + message;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Quarrend", text.c_str(), screen.window);
    open_dialog(screen);
    for (;;) {
        Answer a = take_answer(screen);
        if (a.kind == Answer::accepted) return a.text;
        // Cancelling ends the chooser here, unlike on the pages, since there is no button to open
        // the dialog again.
        if (a.kind == Answer::cancelled) return std::nullopt;
        if (a.kind == Answer::failed) {
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quarrend", a.text.c_str(), screen.window);
            return std::nullopt;
        }
        if (a.kind == Answer::refused) {
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quarrend", a.text.c_str(), screen.window);
            // After a refused set the user sees the verdict and gets a new dialog, until a set is
            // accepted or they cancel.
            open_dialog(screen);
        }
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
                return std::nullopt;
        // Keeps the window's picture going while the dialog is open.
        present_start_frame(screen);
        SDL_Delay(16);
    }
}

}  // namespace

// The presenter without a menu gets the message boxes; SDL's 2D renderer is used only when there
// is no presenter.
std::optional<std::string> choose_rom_set(StartScreen& screen, const std::string& message) {
    std::optional<std::string> chosen;
    if (screen.presenter && screen.menu)
        chosen = menu_page(screen, message);
    else if (screen.presenter)
        chosen = message_box_chooser(screen, message);
    else
        chosen = renderer_page(screen, message);
    // A dialog still open when the user left goes with the page.
    screen.dialog.close();
    screen.dialog_open = false;
    std::lock_guard<std::mutex> g(screen.lock);
    // An answer that came but wasn't taken is dropped, so that a later call doesn't mistake it for
    // its own.
    screen.dialog_ready = false;
    return chosen;
}
