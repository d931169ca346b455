// The menu's documents on the document engine: the embedded assets, the file interface over them,
// the page and overlay documents, and the text helpers every page writer uses (escaping and sizes).
#pragma once

#include "ui/doc/doc.hpp"

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

struct SDL_Window;
namespace gpu {
struct Device;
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

// The menu's document state. The menu model and its page stack come with the menu framework; this record
// holds what starting the documents makes.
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
};

}  // namespace ui
