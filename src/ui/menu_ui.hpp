// The menu's documents on the document engine: the embedded assets, the file interface over them,
// the page and overlay documents, and the text helpers every page writer uses (escaping and sizes).
#pragma once

#include "ui/doc/doc.hpp"
#include "ui/menu_page.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

struct SDL_Window;
namespace gpu {
struct Device;
struct CommandBuffer;
struct Texture;
}

namespace ui {

// An asset compiled into the program; empty when there is none of that name.
std::span<const uint8_t> embedded_asset(const std::string& name);

const std::string& page_skeleton();
const std::string& page_style_sheet();
const std::string& overlay_tail();
std::string flag_sheet();
std::string platform_sheet();
std::string compose_page_document();
std::string compose_overlay_document();

// Every "flag-" followed by two characters and a colon in the sheet's text gives those two characters.
std::set<std::string> flag_codes_from_sheet(const std::string& sheet);
// The platform marks the platform sheet has ("windows", "macos", ...), without the "platform-" prefix.
bool is_platform_name(const std::string& name);

// Text for element content: "&", "<" and ">" become entities, every other byte stays.
std::string escape_html(const std::string& text);
// Text for an attribute value in double quotes: as escape_html, and '"' becomes "&quot;".
std::string escape_attribute(const std::string& text);
// A size in dp as whole pixels, at least 1: "NNpx".
std::string px(float dp_ratio, double size);

// The engine's file interface: the embedded pictures by the end of their path, anything else from disk.
class AssetFiles : public doc::FileInterface {
public:
    doc::FileHandle open(const std::string& path) override;
    void close(doc::FileHandle file) override;
    size_t read(void* buffer, size_t size, doc::FileHandle file) override;
    bool seek(doc::FileHandle file, long offset, int origin) override;
    size_t tell(doc::FileHandle file) override;
};

class Menu;
struct NoticeBoard;

// The mouse on the page document: finds the row or key under the pointer and selects, activates,
// steps or drags it.
class MenuListener : public doc::EventListener {
public:
    void process_event(doc::Event& event) override;
    Menu* menu = nullptr;
};

// The in-game menu: a stack of pages drawn into the page document, the overlay parts in the overlay
// document, and the keyboard, pad and mouse handling while it is open. Main thread only.
class Menu {
public:
    Menu();
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // Starts the documents on the GPU backend for this device and window (sized in pixels from the window).
    bool start_menu_ui(gpu::Device* device, SDL_Window* window);
    // The same with any backend (owned from here on) and a size in pixels: the CPU rasteriser, tests.
    bool start_menu_ui(std::unique_ptr<doc::RenderInterface> backend, SDL_Window* window, int width, int height);
    void stop_menu_ui();

    // The page stack.
    void open(MenuPage page);
    void push(MenuPage page);
    void replace(MenuPage page);
    void back();
    void close();
    bool handle_event(const SDL_Event& event);
    const MenuPage& top() const;

    // The top page's rows.
    void render_page();
    void refresh_page();
    // Whether a row's value text now differs from what the page last wrote.
    bool values_changed() const;
    void select_row(int index);
    void move_selection(int delta);
    void change_selected(int step);
    void change_with_wrap(int step);
    void remove_selected();
    void activate_selected();
    void scroll_to_selected();
    void render_note();
    void wait_for_key(std::string prompt, KeyWait wait);
    void render_side_box();

    // Text and code pages.
    void render_text_box();
    void type_text(const std::string& text);
    void render_code_box();
    void type_code(const std::string& text);
    void press_key(int index);
    void move_key_cursor(int dx, int dy);

    // The loading screen and its question buttons.
    void show_loading(const std::string& title, int percent, const std::string& detail, const std::string& sub,
                      const std::vector<std::string>& steps, int current);
    void show_problem_buttons(const std::vector<std::string>& labels, int selected, bool problem);
    int problem_button_at(float x, float y);

    // The overlay parts.
    void update_overlay();
    void show_fps(const std::string& text);
    void set_version_line(const std::string& text);
    void show_watching_bar(const std::string& name, const std::string& message);
    void show_switch_cover(const std::string& text);
    void show_seats(const std::vector<SeatLine>& lines, const std::string& title, const SeatListHead& head);
    // The board's notice while it lasts, as a line at the top of the picture.
    void show_notice(NoticeBoard& board);
    void draw_menu_frame(gpu::CommandBuffer* command_buffer, gpu::Texture* texture, unsigned width, unsigned height);
    bool overlay_drawing() const;  // whether draw_menu_frame draws anything

    struct State {
        SDL_Window* window = nullptr;
        std::unique_ptr<doc::RenderInterface> backend;
        doc::Context* context = nullptr;
        doc::Document* page = nullptr;
        doc::Document* overlay = nullptr;
        doc::EventListener* listener = nullptr;  // the menu's listener, added to the page for mouse events
        AssetFiles files;
        std::set<std::string> flag_codes;
        float dp_ratio = 1;
    };
    State ui;
    std::string error;
    // The faces loaded by start_menu_ui, in order: Medium 500, SemiBold 600, Bold Italic 700.
    std::vector<std::span<const uint8_t>> font_faces;

    bool text_input_on = false;
    bool menu_open = false;
    // Enter is logged with the row it chose (the main loop turns it on while a menu-key script
    // runs, so that a test reads where its keys went).
    bool key_log = false;
    bool fps_shown = false, net_shown = false, loading_shown = false, watching_shown = false, cover_shown = false;
    bool notice_shown = false;
    bool side_built = false;
    std::string side_fx_text;
    std::vector<MenuPage> pages;
    std::vector<int> cursors;
    int cursor = 0;
    int stick_x = 0, stick_y = 0;
    bool mouse_used = false;
    KeyWait key_wait;
    std::string key_wait_prompt;

    // Seams the tests set: the held mouse buttons (SDL's mouse state misses pushed events) and the
    // monotonic clock in nanoseconds. Unset: SDL's mouse state and the steady clock.
    std::function<uint32_t()> mouse_buttons;
    std::function<int64_t()> clock_ns;
    // The window's pixels per window unit (1 without a window).
    float pixel_density() const;

    // Counters for tests and benchmarks: rows written whole, and every inner-markup call.
    uint64_t rows_written = 0;
    uint64_t inner_rml_calls = 0;

private:
    bool handle_text_page_event(const SDL_Event& event);
    bool handle_code_page_event(const SDL_Event& event);
    void stick_step(int value, int& last, const std::function<void(int)>& step);
    void scroll_to_row(bool lay_out);
    void set_inner(doc::Document* document, const char* id, const std::string& rml);
    void key_span(std::string& out, int index, const std::string& label, const std::string& classes);
    std::string row_markup(const MenuItem& item, int index) const;
    std::string qr_markup(const std::string& text);
    void run(const std::function<void()>& call);

    MenuListener listener_;
    std::string net_text_;
    mutable std::vector<std::string> written_values_;  // the rows' value texts as last written
    struct Hold {
        size_t size = 0;     // digit places last shown
        bool shorter = false;  // the number has been shorter since `since`
        int64_t since = 0;
    };
    std::map<std::string, Hold> delay_holds_;
    std::string notice_text_;
    std::string qr_failed_;
    int64_t frame_clock_start_ = -1;  // the clock at the first drawn frame: animations count from it
};

}  // namespace ui
