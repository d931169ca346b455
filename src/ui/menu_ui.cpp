/*
 * Starts and stops the document engine behind the menu and supplies the sheets, fonts and pictures
 * it needs from a table compiled into the program. The compose functions join the sheets to the
 * page and overlay markup, and start_menu_ui loads the results as two documents of one context.
 * The engine reads files through AssetFiles, whose handles stand for either bytes of that table or
 * an open file on disk. Starting goes from backend to engine, fonts, context and documents; a
 * restart and stop_menu_ui both remove the context first, then shut the engine down, and let go of
 * the backend last.
 */
#include "ui/menu_ui.hpp"

#include "platform/files.hpp"
#include "ui/render_backend.hpp"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace ui {

struct EmbeddedAsset {
    const char* name;
    const uint8_t* bytes;
    size_t size;
};
extern const EmbeddedAsset embedded_assets[];

// The table has to end with an entry whose name is null, as that alone stops the search. The span
// points at the table's own bytes, so it can be kept, as font_faces does.
std::span<const uint8_t> embedded_asset(const std::string& name) {
    for (const EmbeddedAsset* a = embedded_assets; a->name; ++a)
        if (name == a->name) return {a->bytes, a->size};
    return {};
}

namespace {

std::string asset_text(const char* name) {
    auto a = embedded_asset(name);
    return std::string(reinterpret_cast<const char*>(a.data()), a.size());
}

}  // namespace

std::string flag_sheet() { return asset_text("flags.rcss"); }
std::string platform_sheet() { return asset_text("platforms.rcss"); }

// The page's own rules come first, so a flag or platform rule of equal weight overrides them. A
// skeleton without a closing head tag is returned with no styles added.
std::string compose_page_document() {
    std::string doc = page_skeleton();
    size_t at = doc.find("</head>");
    if (at != std::string::npos)
        doc.insert(at, "<style>" + page_style_sheet() + flag_sheet() + platform_sheet() + "</style>");
    return doc;
}

// The style element is left open here: overlay_tail() has to carry on inside it and close it.
std::string compose_overlay_document() {
    return "<rml><head><style>" + flag_sheet() + platform_sheet() + overlay_tail();
}

std::set<std::string> flag_codes_from_sheet(const std::string& sheet) {
    std::set<std::string> codes;
    // The prefix is five characters long, so the code sits at offsets 5 and 6 and the colon must
    // be at 7. "flag-de:" gives "de", while "flag-icon" has an "o" there and is passed over.
    for (size_t at = sheet.find("flag-"); at != std::string::npos; at = sheet.find("flag-", at + 1))
        if (at + 7 < sheet.size() && sheet[at + 7] == ':') codes.insert(sheet.substr(at + 5, 2));
    return codes;
}

bool is_platform_name(const std::string& name) {
    static const std::string sheet = platform_sheet();
    // Without this test a name holding sheet punctuation could match a stretch of text running
    // across several rules. The colon in the search below demands a whole name, so "win" doesn't
    // match "platform-windows:".
    if (name.empty() || name.find_first_of(" :;{}\"<>&") != std::string::npos) return false;
    return sheet.find("platform-" + name + ":") != std::string::npos;
}

// Works in a single pass over the input, so the ampersand of an entity just written isn't escaped
// again.
std::string escape_html(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string escape_attribute(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"') out += "&quot;";
        else if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// Halves round away from zero: a ratio of 1.5 and a size of 3 make 4.5 and give "5px". A size of
// 0.3 at ratio 1 rounds to 0 and is raised to "1px", so thin lines don't vanish.
std::string px(float dp_ratio, double size) {
    long n = std::lround(double(dp_ratio) * size);
    if (n < 1) n = 1;
    return std::to_string(n) + "px";
}

// ---- AssetFiles ----------------------------------------------------------------------------------

namespace {

// What a file handle points to. An embedded picture uses asset and position; a disk file uses
// file, and its position is kept by the C library.
struct Handle {
    std::span<const uint8_t> asset;
    bool embedded = false;
    FILE* file = nullptr;
    size_t position = 0;
};

bool ends_with(const std::string& s, const char* tail) {
    // The length is compared first because the subtraction is unsigned and would wrap for a string
    // shorter than the tail.
    size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

doc::FileHandle AssetFiles::open(const std::string& path) {
    auto* h = new Handle;
    // Only the end of the path counts, so a directory put in front of the name makes no
    // difference. Opening succeeds even if the table lacks the picture; reads then give zero
    // bytes.
    if (ends_with(path, "flags.png") || ends_with(path, "platforms.png")) {
        h->asset = embedded_asset(ends_with(path, "platforms.png") ? "platforms.png" : "flags.png");
        h->embedded = true;
        return doc::FileHandle(h);
    }
    // On Linux a UTF-8 path opens as it is. Only a regular file: the engine reads to the end, and a
    // FIFO would hold the open up for ever.
    std::string why;
    h->file = platform::open_regular_file(path, why);
    if (!h->file) {
        delete h;
        return 0;
    }
    return doc::FileHandle(h);
}

void AssetFiles::close(doc::FileHandle file) {
    auto* h = reinterpret_cast<Handle*>(file);
    if (!h) return;
    if (h->file) std::fclose(h->file);
    delete h;
}

size_t AssetFiles::read(void* buffer, size_t size, doc::FileHandle file) {
    auto* h = reinterpret_cast<Handle*>(file);
    if (!h) return 0;
    if (!h->embedded) return std::fread(buffer, 1, size, h->file);
    size_t length = h->asset.size();
    // The position can lie past the end after a seek, so it is capped before the unsigned
    // subtraction. With 100 bytes, position 90 and a request for 64, this gives 10; at position
    // 120 it gives 0.
    size_t n = std::min(size, length - std::min(h->position, length));
    if (n) std::memcpy(buffer, h->asset.data() + h->position, n);
    h->position += n;
    return n;
}

bool AssetFiles::seek(doc::FileHandle file, long offset, int origin) {
    auto* h = reinterpret_cast<Handle*>(file);
    if (!h) return false;
    if (!h->embedded) return std::fseek(h->file, offset, origin) == 0;
    // Worked in 32 bits, as the position of a picture never needs more; a wider offset is refused
    // rather than cut down to a small one.
    if (offset < INT32_MIN || offset > INT32_MAX) return false;
    // An origin that is neither the start nor the current position counts from the end: -10 on 100
    // bytes gives 90. The sum is made in 64 bits so it can't overflow before the range check.
    // Going past the end is allowed.
    int32_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? int32_t(h->position) : int32_t(h->asset.size());
    int64_t to = int64_t(base) + int64_t(int32_t(offset));
    if (to < 0 || to > INT32_MAX) return false;
    h->position = size_t(to);
    return true;
}

size_t AssetFiles::tell(doc::FileHandle file) {
    auto* h = reinterpret_cast<Handle*>(file);
    if (!h) return 0;
    if (!h->embedded) {
        long at = std::ftell(h->file);
        return at < 0 ? 0 : size_t(at);
    }
    return h->position;
}

// ---- Menu ----------------------------------------------------------------------------------------

Menu::Menu() {
    listener_.menu = this;
    // Points into this very object, so a copied or moved Menu would leave it aimed at the old one.
    ui.listener = &listener_;
    ui.flag_codes = flag_codes_from_sheet(flag_sheet());
    // The order must match the styles and weights listed in start_menu_ui, which pairs them by
    // index.
    font_faces = {embedded_asset("BarlowCondensed-Medium.ttf"), embedded_asset("BarlowCondensed-SemiBold.ttf"),
                  embedded_asset("BarlowCondensed-BoldItalic.ttf")};
}

Menu::~Menu() { stop_menu_ui(); }

bool Menu::start_menu_ui(gpu::Device* device, SDL_Window* window) {
    int w = 0, h = 0;
    if (window) SDL_GetWindowSizeInPixels(window, &w, &h);
    return start_menu_ui(std::make_unique<RenderInterface_SDL_GPU>(device, window), window, w, h);
}

bool Menu::start_menu_ui(std::unique_ptr<doc::RenderInterface> backend, SDL_Window* window, int width, int height) {
    ui.window = window;
    // SDL2 starts with text input on, for every window: only a text page wants it.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_StopTextInput();
    text_input_on = false;
    // Clears away an earlier start. The engine must shut down while the old backend still exists,
    // because assigning the new one below destroys it.
    if (ui.context) {
        doc::remove_context(ui.context->name());
        ui.context = nullptr;
        ui.page = ui.overlay = nullptr;
    }
    if (ui.backend) {
        doc::shutdown();
        if (auto* gpu_backend = dynamic_cast<RenderInterface_SDL_GPU*>(ui.backend.get())) gpu_backend->Shutdown();
    }
    ui.backend = std::move(backend);
    doc::set_render_interface(ui.backend.get());
    doc::set_file_interface(&ui.files);
    // When this or a later step fails, ui.page is still null, so open() does nothing. The parts
    // already started stay until stop_menu_ui or the next start.
    if (!doc::initialise()) {
        error = "RmlUi didn't start";
        return false;
    }
    static const std::pair<doc::FontStyle, int> faces[] = {
        {doc::FontStyle::normal, 500}, {doc::FontStyle::normal, 600}, {doc::FontStyle::italic, 700}};
    for (size_t i = 0; i < 3; ++i) {
        if (i >= font_faces.size() ||
            !doc::load_font_face(font_faces[i], "Barlow Condensed", faces[i].first, faces[i].second)) {
            error = "the menu's fonts didn't load";
            return false;
        }
    }
    ui.context = doc::create_context("menu", width, height);
    if (!ui.context) {
        error = "no RmlUi context";
        return false;
    }
    ui.page = ui.context->load_document_from_memory(compose_page_document(), "[document from memory]");
    if (!ui.page) {
        error = "the menu's page didn't load";
        return false;
    }
    if (ui.listener)
        for (const char* type : {"mouseover", "click", "mousedown", "mousemove"})
            ui.page->add_event_listener(type, ui.listener);
    // The overlay is kept without a check: its parts test for the document before they use it.
    ui.overlay = ui.context->load_document_from_memory(compose_overlay_document(), "[document from memory]");
    return true;
}

// Can be called again without harm, as by the destructor after an explicit stop: each part is set
// to null once released. The document pointers are cleared along with the context that owned them.
void Menu::stop_menu_ui() {
    if (ui.context) {
        doc::remove_context(ui.context->name());
        ui.context = nullptr;
        ui.page = ui.overlay = nullptr;
    }
    if (ui.backend) {
        // The engine's shutdown queues its releases; the GPU backend runs them and frees its own objects.
        doc::shutdown();
        if (auto* gpu_backend = dynamic_cast<RenderInterface_SDL_GPU*>(ui.backend.get())) gpu_backend->Shutdown();
        ui.backend.reset();
        doc::set_render_interface(nullptr);
    }
    menu_open = false;
}

}  // namespace ui
