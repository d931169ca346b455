// The start screen: what start-up draws on before the game runs (reading the ROM set, the ROM set
// chooser, the translation's progress). It draws through the menu over a black picture when the GPU
// and the menu are up, else with SDL's 2D renderer in the same window, made on first use.
#pragma once

#include "helpers.hpp"
#include "platform/file_dialog.hpp"

#include <SDL.h>

#include <mutex>
#include <string>
#include <vector>

struct PicturePresenter;
namespace ui {
class Menu;
}

struct StartScreen {
    PicturePresenter* presenter = nullptr;  // with a GPU
    ui::Menu* menu = nullptr;               // when the menu started (only with a GPU)
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;  // the 2D renderer, made on first use without a GPU
    bool renderer_failed = false;
    TextRect choices[2]{};  // the two choices' rectangles on the 2D page, for the mouse
    std::vector<SDL_GameController*> pads;  // opened while a start page runs

    // The file dialog's answer, given on its own thread.
    std::mutex lock;
    std::string dialog_path, dialog_problem;  // under lock
    bool dialog_ready = false;                // under lock
    bool dialog_open = false;                 // the main thread's own
    platform::FileDialog dialog;
    // qdev start-page's bound: a start page leaves (as if the user had) after drawing this many
    // frames; -1 never.
    int frames_left = -1;

    StartScreen() = default;
    ~StartScreen();  // closes the dialog, the pads and the 2D renderer
    StartScreen(const StartScreen&) = delete;
    StartScreen& operator=(const StartScreen&) = delete;

    // The 2D renderer (made on first use, with vertical sync, and the window shown); null when SDL
    // can't make one.
    SDL_Renderer* software();
    // Hands the 2D renderer on (to the game); the screen no longer owns it.
    SDL_Renderer* take_renderer();
    void destroy_renderer();
};

// The colours of the start pages.
namespace start_colour {
inline constexpr SDL_Color background{11, 13, 18, 255}, title{255, 211, 74, 255}, text{200, 204, 212, 255},
    message{255, 122, 106, 255}, selected{255, 255, 255, 255}, other{200, 204, 212, 255};
}

// One frame of the "reading the ROM set" page.
void show_reading_rom_set(StartScreen& screen);
// One frame of the translation's progress page; progress is held to 0..1.
void show_translation_progress(StartScreen& screen, float progress, const std::string& text);
// The menu's start pages disappear: the problem page's lines, then the loading screen.
void close_start_pages(ui::Menu& menu);
// The loading screen disappears (when there is a menu).
void close_loading_screen(ui::Menu* menu);
// A black picture with the menu over it.
void present_start_frame(StartScreen& screen);
// The text scale of the 2D pages: 1 under 600 pixels of height, else 2.
int start_text_scale(int height);
// The progress bar of the 2D page, drawn row by row with rounded ends; its height in pixels.
int draw_progress_bar(SDL_Renderer* renderer, int width, int height, float progress, int scale);

// The NO GRAPHICS CARD screen, until a key, a button or a close; a message box when SDL can't draw.
void show_no_graphics_card(SDL_Window* window);

// The picture's way to the window without a GPU: the 2D renderer (the start screen's, or one made
// now) with vertical sync and a logical size of the whole grid, letterboxed.
struct SoftwarePath {
    SDL_Renderer* renderer = nullptr;  // the main loop makes its picture's texture on it
    SoftwarePath() = default;
    ~SoftwarePath();
    SoftwarePath(const SoftwarePath&) = delete;
    SoftwarePath& operator=(const SoftwarePath&) = delete;
};
// False with SDL's error when the renderer can't be made.
bool make_software_path(SoftwarePath& path, SDL_Renderer* taken, SDL_Window* window, int width, int height,
                        std::string& error);
