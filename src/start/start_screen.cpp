// The start screen's pages: see start_screen.hpp. The 2D pages use the built-in 8x8 font.
#include "start/start_screen.hpp"

#include "render/picture_presenter.hpp"
#include "ui/menu_ui.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// SDL's GL renderer, with its context current, running on a rasterizer in software.
bool on_software_gl(SDL_Renderer* r) {
    SDL_RendererInfo info{};
    // Comparing six characters also accepts SDL's GL ES drivers, such as "opengles2". Other
    // drivers leave here, before the GL calls below, which need a current GL context.
    if (SDL_GetRendererInfo(r, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned);
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get_string) return false;
    const auto* name = reinterpret_cast<const char*>(get_string(0x1F01));  // GL_RENDERER
    if (!name) return false;
    // Searched for as substrings, because the renderer string usually carries more than the
    // rasterizer's name, such as library versions.
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (std::strstr(name, software)) return true;
    return false;
}

// The index is the one SDL_CreateRenderer takes. Callers must check for -1, since SDL reads that
// as "choose a driver for me".
int render_driver_index(const char* name) {
    const int n = SDL_GetNumRenderDrivers();
    for (int i = 0; i < n; ++i) {
        SDL_RendererInfo info{};
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && std::strcmp(info.name, name) == 0) return i;
    }
    return -1;
}

// In sanitizer builds the GL libraries that SDL's 2D renderer loads stay loaded once used:
// unloaded at SDL_Quit, what it keeps until the end would be named as our leak, from nowhere.
SDL_Renderer* create_renderer(SDL_Window* window, Uint32 flags) {
#ifdef QUARREND_SANITIZED
    // Static, so the libraries are opened on the first call alone. One that isn't installed just
    // leaves a null in the array.
    static void* const kept[] = {dlopen("libGL.so.1", RTLD_NOW | RTLD_NODELETE),
                                 dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_NODELETE),
                                 dlopen("libEGL.so.1", RTLD_NOW | RTLD_NODELETE),
                                 dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NODELETE),
                                 dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE)};
    (void)kept;
#endif
    SDL_Renderer* r = SDL_CreateRenderer(window, -1, flags);
    // On a software GL (a virtual X server, a machine without a GL driver), SDL's GL renderer
    // draws every picture through that GL at about half a core; SDL's own software renderer,
    // which blits straight into the window's shared image, costs a fraction of it. Unless the
    // user chose a driver.
    if (r && !SDL_GetHint(SDL_HINT_RENDER_DRIVER) && on_software_gl(r)) {
        const int software = render_driver_index("software");
        if (software >= 0) {
            // SDL allows one renderer per window, so the old one has to go before the software one
            // can be made.
            SDL_DestroyRenderer(r);
            // Set before the new renderer exists: without it SDL may put the window's surface on
            // screen through an accelerated renderer, which could be the same slow GL again. The
            // hint holds for the whole process from here on.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            r = SDL_CreateRenderer(window, software, flags);
            // Falls back to SDL's own choice, since a slow renderer is better than none. This can
            // still give null, which callers check.
            if (!r) r = SDL_CreateRenderer(window, -1, flags);
        }
    }
    return r;
}

}  // namespace

StartScreen::~StartScreen() {
    // The dialog is closed first, because its answer arrives on another thread and is written into
    // this object's fields.
    dialog.close();
    for (SDL_GameController* pad : pads) SDL_GameControllerClose(pad);
    destroy_renderer();
}

// Pages call this for each frame. A failure is remembered, so SDL isn't asked again every time,
// and the page is simply not drawn.
SDL_Renderer* StartScreen::software() {
    if (renderer || renderer_failed || !window) return renderer;
    renderer = create_renderer(window, SDL_RENDERER_PRESENTVSYNC);
    if (!renderer) {
        renderer_failed = true;
        return nullptr;
    }
    // A hidden window would keep the page from the user: without a GPU nothing else shows it now.
    SDL_ShowWindow(window);
    return renderer;
}

// Leaves null behind, so the destructor doesn't destroy what the new owner is using. While that
// renderer lives, software() can't make another on the same window.
SDL_Renderer* StartScreen::take_renderer() { return std::exchange(renderer, nullptr); }

// Can be called repeatedly, as the pointer is cleared. renderer_failed keeps its value, so
// software() may make a new renderer afterwards.
void StartScreen::destroy_renderer() {
    if (renderer) SDL_DestroyRenderer(renderer);
    renderer = nullptr;
}

namespace {

void clear(SDL_Renderer* r) {
    const SDL_Color& c = start_colour::background;
    SDL_SetRenderDrawColor(r, c.r, c.g, c.b, 255);
    SDL_RenderClear(r);
}

TextRect text(SDL_Renderer* r, const std::string& line, float y, float scale, const SDL_Color& c) {
    return draw_centred_text(r, line, y, scale, c.r, c.g, c.b);
}

// The inset of row i of a band b rows high whose ends are half-circles.
float row_inset(int i, int b) {
    const float r = float(b) / 2;
    const float d = float(i) + 0.5f - r;
    return r - std::sqrt(std::max(r * r - d * d, 0.0f));
}

void row(SDL_Renderer* r, float x, float y, float length, uint8_t red, uint8_t green, uint8_t blue) {
    // Narrow bars can give rows whose two insets use up the whole length; those are left out.
    if (length <= 0) return;
    SDL_SetRenderDrawColor(r, red, green, blue, 255);
    SDL_FRect rect{x, y, length, 1};
    SDL_RenderFillRectF(r, &rect);
}

// The limits are written as long because std::clamp needs one common type and lround returns long.
uint8_t channel(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

int start_text_scale(int height) { return height < 600 ? 1 : 2; }

// One opaque black pixel is enough as the picture, since what there is to read comes from the
// menu, which start_menu installs as the presenter's overlay.
void present_start_frame(StartScreen& screen) {
    if (!screen.presenter) return;
    const uint32_t black = 0xFF000000u;
    present_picture(*screen.presenter, &black, 1, 1, 1);
}

void show_reading_rom_set(StartScreen& screen) {
    if (screen.presenter) {
        if (screen.menu) screen.menu->show_loading("LOADING", -1, "Reading the ROM set...", "", {}, 0);
        present_start_frame(screen);
        return;
    }
    // Reads the field instead of calling software(), which would make a renderer and show the
    // window.
    SDL_Renderer* r = screen.renderer;  // only when a page has made it already
    if (!r) return;
    clear(r);
    text(r, "LOADING", 0.42f, 4, start_colour::title);
    text(r, "Reading the ROM set...", 0.56f, 2, start_colour::text);
    SDL_RenderPresent(r);
}

// At 992 x 768 with s = 2 the bar is W = 595 by H = 28 with its corner at (199, 430). The border
// is p = 2, which leaves a groove L = 24 high and 591 long.
int draw_progress_bar(SDL_Renderer* r, int w, int h, float progress, int s) {
    const int W = int(std::lround(0.6 * w)), H = 14 * s;
    const float x0 = float(std::lround((w - W) / 2.0)), y0 = float(std::lround(0.56 * h));
    for (int i = 0; i < H; ++i) {
        float in = row_inset(i, H);
        row(r, x0 + in, y0 + float(i), float(W) - 2 * in, 0, 0, 0);
    }
    // The border grows with the bar but is at least one pixel: 14 / 12 and 28 / 12 round to 1 and
    // 2.
    const int p = std::max(1, int(std::lround(H / 12.0)));
    const int L = H - 2 * p;
    const float tx = x0 + float(p), ty = y0 + float(p), track = float(W - 2 * p);
    // The groove brightens downwards, from about (8, 9, 12) to (38, 42, 51).
    for (int i = 0; i < L; ++i) {
        const float t = (float(i) + 0.5f) / float(L), in = row_inset(i, L);
        row(r, tx + in, ty + float(i), track - 2 * in, channel(30 * t + 8), channel(33 * t + 9), channel(39 * t + 12));
    }
    const float F = progress * track;
    // A fill shorter than its rounded left end can't be drawn in shape, so it is left out. With L
    // = 24 and a track of 591 it appears from 12 pixels, about 2 percent.
    if (L > 0 && F >= float(L) / 2) {
        for (int i = 0; i < L; ++i) {
            const float u = 2 * (float(i) + 0.5f) / float(L), in = row_inset(i, L);
            // Until the end the fill is rounded on the left and cut straight at tx + F on the
            // right. At full progress the right end gets the inset too, to match the groove.
            const float length = progress >= 1 ? F - 2 * in : F - in;
            // u runs from 0 at the top to 2 at the bottom. The upper half fades from a pale to a
            // stronger yellow; the lower half starts again from a darker tone, which makes the
            // visible edge across the middle.
            if (u < 1)
                row(r, tx + in, ty + float(i), length, 255, channel(246 - 22 * u), channel(200 - 94 * u));
            else {
                const float v = u - 1;
                row(r, tx + in, ty + float(i), length, channel(232 + 23 * v), channel(168 + 39 * v), channel(58 * v));
            }
        }
    }
    return H;
}

void show_translation_progress(StartScreen& screen, float progress, const std::string& line) {
    // Clamped before either path uses it, so the percentage stays within 0 to 100 and the fill
    // can't run past the groove. int() cuts off the fraction: 0.999 shows as 99.
    progress = std::clamp(progress, 0.0f, 1.0f);
    if (screen.presenter) {
        if (screen.menu)
            screen.menu->show_loading("PREPARING THE GAME", int(progress * 100), line,
                                      "TRANSLATING THE GAME FROM YOUR ROM SET \xC2\xB7 FIRST START ONLY",
                                      {"ROM SET READ", "TRANSLATING", "STARTING"}, progress >= 0.98f ? 2 : 1);
        present_start_frame(screen);
        return;
    }
    // The first call makes the renderer and shows the window, unlike the reading page, which draws
    // just on a renderer that exists.
    SDL_Renderer* r = screen.software();
    if (!r) return;
    clear(r);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(r, &w, &h);
    const int s = start_text_scale(h);
    text(r, "PREPARING THE GAME", 0.30f, float(s + 1), start_colour::title);
    text(r, "Translating the game from your ROM set.", 0.42f, float(s), start_colour::text);
    text(r, "This happens on the first start only.", 0.47f, float(s), start_colour::text);
    const int H = draw_progress_bar(r, w, h, progress, s);
    text(r, line, float(H) / float(std::max(h, 1)) + 0.59f, float(s), start_colour::text);
    SDL_RenderPresent(r);
}

void close_start_pages(ui::Menu& menu) {
    menu.show_problem_buttons({}, -1, false);
    menu.show_loading("", -1, "", "", {}, 0);
}

void close_loading_screen(ui::Menu* menu) {
    // Unlike close_start_pages, this leaves the problem page's buttons alone.
    if (menu) menu->show_loading("", -1, "", "", {}, 0);
}

void show_no_graphics_card(SDL_Window* window) {
    // Made directly on the window, so no other renderer may exist on it at this point. It belongs
    // to this function, which destroys it at the end.
    SDL_Renderer* r = create_renderer(window, 0);
    if (!r) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quarrend",
                                 "Quarrend needs a graphics card with Vulkan, Direct3D 12 or Metal, and its driver.",
                                 window);
        return;
    }
    SDL_ShowWindow(window);
    struct Line {
        const char* text;
        float scale, y;
        SDL_Color colour;
    };
    static const Line lines[] = {
        {"NO GRAPHICS CARD", 4, 0.36f, {255, 211, 74, 255}},
        {"Quarrend needs a graphics card with Vulkan,", 2, 0.50f, {200, 204, 212, 255}},
        {"Direct3D 12 or Metal, and its driver.", 2, 0.55f, {200, 204, 212, 255}},
        {"Press any key to quit", 2, 0.75f, {255, 255, 255, 255}},
    };
    // The page is redrawn on every pass, so it recovers after a resize or after being covered.
    for (bool ended = false; !ended;) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_KEYDOWN:
            case SDL_MOUSEBUTTONDOWN:
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_JOYBUTTONDOWN:
            case SDL_QUIT: ended = true; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) ended = true;
                break;
            default: break;
            }
        }
        clear(r);
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(r, &w, &h);
        for (const Line& l : lines) {
            // At x = (width / s - 8 x length) / 2, as the scale sets it: no shrinking on narrow windows.
            SDL_RenderSetScale(r, l.scale, l.scale);
            // Under the render scale, positions count in scaled units, hence the divisions by
            // l.scale. The 16 characters of "NO GRAPHICS CARD" at scale 4 in 992 pixels start at
            // (248 - 128) / 2 = 60 units, which is pixel 240.
            draw_text_at(r, l.text, (float(w) / l.scale - 8.0f * float(std::strlen(l.text))) / 2,
                         l.y * float(h) / l.scale, l.colour.r, l.colour.g, l.colour.b);
            SDL_RenderSetScale(r, 1, 1);
        }
        SDL_RenderPresent(r);
        // The renderer was made without vertical sync, so this pause is what keeps the loop from
        // using a whole core.
        if (!ended) SDL_Delay(30);
    }
    SDL_DestroyRenderer(r);
}

SoftwarePath::~SoftwarePath() {
    if (renderer) SDL_DestroyRenderer(renderer);
}

bool make_software_path(SoftwarePath& path, SDL_Renderer* taken, SDL_Window* window, int width, int height,
                        std::string& error) {
    // A taken renderer belongs to the path from here on and is destroyed with it, so it must come
    // from take_renderer(), which makes the screen let go of it.
    path.renderer = taken ? taken : create_renderer(window, 0);
    if (!path.renderer) {
        error = SDL_GetError();
        return false;
    }
    // Set here because a renderer made just above has no vertical sync yet. The result isn't
    // checked: if SDL refuses, pictures are still drawn.
    SDL_RenderSetVSync(path.renderer, 1);
    SDL_RenderSetLogicalSize(path.renderer, width, height);
    return true;
}
