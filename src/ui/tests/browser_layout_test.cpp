// The menu's layout against a browser's: the same documents, translated to HTML and CSS (dp as pixels
// of the window's height / 720, the same font files, kerning off as the engine does not kern, flex
// items allowed to shrink below their content), are laid out by headless Chromium, and the boxes of
// the panel, its parts, a row's label and value, the seat panel, the loading screen and the link
// room's ring with its ping line must agree within two pixels.
#include "ui/doc/cpu_raster.hpp"
#include "ui/doc/internal.hpp"
#include "ui/test_page.hpp"
#include "ui/test_stack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string_view>
#include <sstream>

#include <unistd.h>
#include "support/build_paths.hpp"

namespace fs = std::filesystem;
using namespace ui;

namespace {

std::string html_escape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '&') o += "&amp;";
        else if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else if (c == '"') o += "&quot;";
        else o += c;
    }
    return o;
}

void serialise(const doc::Element& e, std::string& out) {
    const auto& d = e.data();
    if (d.is_text) {
        std::string t = html_escape(d.text);
        out += std::regex_replace(t, std::regex("\xC2\xA0"), "&nbsp;");
        return;
    }
    out += "<" + e.tag();
    if (!e.id().empty()) out += " id=\"" + e.id() + "\"";
    if (!e.classes().empty()) {
        std::string c;
        for (auto& k : e.classes()) c += (c.empty() ? "" : " ") + k;
        out += " class=\"" + c + "\"";
    }
    for (const char* a : {"style", "sprite", "src"})
        if (e.has_attribute(a)) out += std::string(" ") + a + "=\"" + html_escape(e.attribute(a)) + "\"";
    out += ">";
    if (e.tag() == "img" || e.tag() == "br") return;
    for (auto& c : e.children()) serialise(*c, out);
    out += "</" + e.tag() + ">";
}

// The sheet without the rules whose head names one of `keys`, nested blocks and all. A loop rather
// than a regex: the library's regex recurses once per character matched and runs out of stack on a
// long rule.
std::string drop_rules(const std::string& s, std::initializer_list<std::string_view> keys) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t open = s.find('{', i);
        if (open == std::string::npos) return out + s.substr(i);
        std::size_t close = open;
        for (int depth = 0; close < s.size(); ++close) {
            if (s[close] == '{') ++depth;
            if (s[close] == '}' && --depth == 0) break;
        }
        std::string_view head(s.data() + i, open - i);
        bool named = false;
        for (std::string_view k : keys) named = named || head.find(k) != std::string_view::npos;
        if (!named) out.append(s, i, close + 1 - i);
        i = close + 1;
    }
    return out;
}

// The style sheet in CSS: dp to px, gradients as background images, borders solid, engine-only rules out.
std::string to_css(std::string s, float dp) {
    s = drop_rules(s, {"@spritesheet", "@keyframes", "scrollbarvertical"});
    s = std::regex_replace(s, std::regex("horizontal-gradient\\(([^ )]+) ([^ )]+)\\)"), "linear-gradient(to right, $1, $2)");
    s = std::regex_replace(s, std::regex("vertical-gradient\\(([^ )]+) ([^ )]+)\\)"), "linear-gradient(to bottom, $1, $2)");
    s = std::regex_replace(s, std::regex("decorator:"), "background-image:");
    s = std::regex_replace(s, std::regex("(font-effect|image-color|animation|transition):[^;]*;"), "");
    s = std::regex_replace(s, std::regex("(border(-top|-right|-bottom|-left)?): ([0-9.]+dp) (#[0-9a-f]+)"), "$1: $3 solid $4");
    std::string out;
    std::regex num("(-?[0-9]+(\\.[0-9]+)?)dp");
    auto begin = std::sregex_iterator(s.begin(), s.end(), num);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        out += s.substr(last, size_t(it->position()) - last);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.4fpx", std::stod((*it)[1]) * dp);
        out += buf;
        last = size_t(it->position() + it->length());
    }
    out += s.substr(last);
    return out;
}

struct Box {
    float x, y, w, h;
};

std::string chromium() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (fs::exists(p)) return p;
    return {};
}

std::map<std::string, Box> browser_boxes(const std::string& html, int w, int h, const std::vector<std::string>& sel) {
    fs::path dir = fs::temp_directory_path() / ("ui-browser-" + std::to_string(getpid()) + "-" + std::to_string(w));
    fs::create_directories(dir);
    // Measured at the load event, once the web fonts are in.
    std::string script = "<script>window.addEventListener('load',()=>{const out=[];for (const s of [";
    for (auto& s : sel) script += "'" + s + "',";
    script += "]){const e=document.querySelector(s);if(!e)continue;const r=e.getBoundingClientRect();"
              "out.push(s+'|'+r.left+'|'+r.top+'|'+r.width+'|'+r.height);}"
              "const p=document.createElement('pre');p.id='boxes';p.textContent=out.join('\\n');document.body.appendChild(p);"
              "});</script>";
    std::string page = html;
    page.insert(page.rfind("</body>"), script);
    fs::path file = dir / "page.html";
    std::ofstream(file) << page;
    // A browser that hangs must not hold the test run: it gets a minute.
    std::string cmd = "timeout 60 " + chromium() +
                      " --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update"
                      " --disable-sync --disable-quic --user-data-dir=" + (dir / "profile").string() +
                      " --hide-scrollbars --force-device-scale-factor=1 --window-size=" + std::to_string(w) + "," +
                      std::to_string(h) + (geteuid() == 0 ? " --no-sandbox" : "") + " --dump-dom file://" +
                      file.string() + " 2>/dev/null";
    std::string dom;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) dom.append(buf, n);
        pclose(p);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::map<std::string, Box> boxes;
    auto at = dom.find("<pre id=\"boxes\">");
    if (at == std::string::npos) return boxes;
    std::istringstream lines(dom.substr(at + 16, dom.find("</pre>", at) - at - 16));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '|')) f.push_back(part);
        if (f.size() == 5) boxes[std::regex_replace(f[0], std::regex("&gt;"), ">")] = {std::stof(f[1]), std::stof(f[2]), std::stof(f[3]), std::stof(f[4])};
    }
    return boxes;
}

// "#id" or "#id .class": the element by id, then the first descendant with the class.
doc::Element* find(doc::Document* d, const std::string& sel) {
    auto sp = sel.find(' ');
    doc::Element* e = d->get_element_by_id(sel.substr(1, sp == std::string::npos ? std::string::npos : sp - 1));
    if (!e || sp == std::string::npos) return e;
    std::string cls = sel.substr(sp + 2);
    std::function<doc::Element*(doc::Element*)> walk = [&](doc::Element* x) -> doc::Element* {
        for (auto& c : x->children()) {
            if (c->is_class_set(cls)) return c.get();
            if (auto* f = walk(c.get())) return f;
        }
        return nullptr;
    };
    return walk(e);
}

std::string font_faces(int w, int h) {
    std::string dir = testsupport::source_dir() + "/assets/ui/";
    return "@font-face { font-family: 'Barlow Condensed'; font-weight: 500; font-style: normal; src: url('file://" + dir +
           "BarlowCondensed-Medium.ttf'); }\n@font-face { font-family: 'Barlow Condensed'; font-weight: 600; font-style: normal; src: url('file://" +
           dir + "BarlowCondensed-SemiBold.ttf'); }\n@font-face { font-family: 'Barlow Condensed'; font-weight: 700; font-style: italic; src: url('file://" +
           dir + "BarlowCondensed-BoldItalic.ttf'); }\n"
           "* { min-width: 0; font-kerning: none; font-feature-settings: 'liga' 0, 'kern' 0; }\nbody { margin: 0; }\n"
           // The window's size, whatever room the browser's own frame takes from its viewport.
           "html { position: relative; overflow: hidden; width: " + std::to_string(w) + "px; height: " + std::to_string(h) + "px; }\n";
}

// Boxes named in exact have their sizes checked to half a pixel.
// The network overlays as the game's overlay builder hands them over: "net-cards" one card of each
// kind (badges with the middle dot, an RB badge, a progress bar) under the room line with its
// header, and a status line with its bar; "net-cover" the cover, the watching bar and a notice;
// "net-joining" the joining screen's four steps with a watcher's detail line.
void show_net_overlay(Menu& menu, NoticeBoard& notices, const std::string& page) {
    if (page == "net-cards") {
        std::vector<SeatLine> cards(4);
        const char* names[4] = {"ANA", "BO", "CY", "DEE"};
        for (size_t i = 0; i < 4; ++i) {
            SeatLine& c = cards[i];
            c.label = std::to_string(i + 1) + "P";
            c.country = "fr";
            c.name = names[i];
            c.platform = i == 1 ? "windows" : "linux";
            c.kind = uint8_t(i);
        }
        cards[0].status = "YOU";
        cards[0].mode = "ALL BOARDS \u00b7 RB \u00b7 AUTO 2";
        cards[1].level = 3;
        cards[1].ping = 61;
        cards[1].mode = "1 BOARD \u00b7 RB \u00b7 DELAY 3 \u00b7 RELAY";
        cards[1].rollback = 4;
        cards[2].status = "RECEIVING 40%";
        cards[2].progress = 40;
        cards[3].status = "LEFT";
        SeatListHead head;
        head.spectators = 2;
        head.difficulty = 3;
        head.status_text = "97% SPEED \u00b7 BO'S LINK";
        head.status_percent = 97;
        head.status_colour = 'y';
        menu.show_seats(cards, "HOST ANA \u00b7 ROOM KT4Q", head);
    } else if (page == "net-cover") {
        menu.show_switch_cover("WAITING FOR BO...");
        menu.show_watching_bar("BO", "");
        notices.clock = [] { return int64_t(0); };
        post_notice(notices, "CY TOOK THEIR SEAT", 4);
        menu.show_notice(notices);
    } else {
        menu.show_loading("JOINING ROOM KT4Q", 40, "Receiving the game: 3.1 of 7.8 MB",
                          "HOST ANA \u00b7 2 PLAYERS \u00b7 ON THIS NETWORK \u00b7 ESC: THE MENU, TO STOP WATCHING",
                          {"JOINED", "RECEIVING THE GAME", "CATCHING UP", "YOUR CABINET"}, 1);
    }
}

void compare(int w, int h, const std::string& page, const std::vector<std::string>& exact = {}) {
    Menu menu;
    auto raster = std::make_unique<doc::CpuRaster>(w, h);
    ASSERT_TRUE(menu.start_menu_ui(std::move(raster), nullptr, w, h)) << menu.error;
    float dp = float(h) / 720;
    menu.ui.dp_ratio = dp;
    menu.ui.context->set_density_independent_pixel_ratio(dp);
    bool scrolled = page == "scrolled";
    bool question = page == "question";
    // The pages of the test stack, as the page writers make them: "stack-rows", "-text", "-code",
    // "-qr" and "-seats" (the seat panel with its badges and status bar).
    NoticeBoard notices;
    TestStack stack(menu, notices);
    std::string stacked = page.rfind("stack-", 0) == 0 ? page.substr(6) : "";
    if (!stacked.empty()) {
        ASSERT_TRUE(open_test_stack(stack, stacked == "seats" ? "rows" : stacked));
        if (stacked == "text") menu.type_text("The game stopped at stage 4\nafter a <long> wait & a beep.");
        if (stacked == "code") menu.type_code("K7");
        if (stacked == "seats") show_test_overlay(stack, true);
        if (stacked == "room") {
            // The Arcade link room's ping layer for seat 0's one measured link, to seat 2 below it
            // on the ring, as the room page writes it.
            menu.pages.back().side_fx = [](int) {
                return std::string(
                    "<div class=\"rfx\" style=\"left: 125.0dp; top: 58.0dp; width: 134.0dp; transform: rotate(90.0deg);\">"
                    "<div class=\"rping\"><div class=\"rglow2\"></div><div class=\"rglow1\"></div>"
                    "<div class=\"rcore\"></div></div></div>");
            };
            menu.render_side_box();
        }
    } else if (page.rfind("net-", 0) == 0) {
        show_net_overlay(menu, notices, page);
    } else {
        ASSERT_TRUE(fill_test_page(menu, page == "seats" || scrolled ? "rows" : question ? "loading" : page, scrolled ? 17 : 12));
    }
    const bool net = page.rfind("net-", 0) == 0;
    doc::Document* d = page == "loading" || question || stacked == "seats" || net ? menu.ui.overlay : menu.ui.page;
    if (question) {
        // A question screen: no sub line, no bar and no percentage, so empty blocks stand between the title
        // and the detail line and their margins collapse through them.
        d->get_element_by_id("lsub")->set_inner_rml("");
        d->get_element_by_id("lbar")->set_property("display", "none");
        d->get_element_by_id("lpct")->set_inner_rml("");
    }
    menu.ui.context->update(0);
    std::vector<std::string> sel;
    std::string extra;
    if (page == "loading" || question) {
        sel = {"#loading", "#ltitle", "#lsub", "#lbar", "#lfill", "#lpct", "#ldetail", "#lsteps", "#lbtns"};
        if (question) sel = {"#loading .box", "#ltitle", "#lsub", "#lpct", "#ldetail", "#lsteps", "#lbtns", "#lbtns .b"};
        extra = question ? "#loading { display: block; } #lbar { display: none; }" : "#loading { display: block; } #lfill { width: 62%; }";
    } else if (stacked == "rows") {
        // Every kind of row: a setting, a slider, an info row, a listed game, a save, a download, a button.
        // Sixteen rows scroll: the room of the engine's bar is pinned on the list, as for "scrolled".
        extra = "#rows { padding-right: 12dp; }";
        sel = {"#r0 .value", "#r2 .slider", "#r2 .value", "#r3", "#r3 .value", "#r4 .flag", "#r4 .eye", "#r4 .speed",
               "#r5", "#r5 .thumb", "#r5 .detail", "#r6 .pbar", "#r6 .value", "#r6 .rbadge", "#r14", "#r14 .label", "#note"};
        d->get_element_by_id("rows")->set_scroll_top(0);
    } else if (stacked == "text") {
        sel = {"#textbox", "#textbox .tcursor", "#note", "#hint"};
    } else if (stacked == "code") {
        sel = {"#codebox", "#codebox .cur", "#k0", "#k7", "#k8", "#k31", "#k32", "#k33", "#note"};
    } else if (stacked == "qr") {
        // The modules' places. (The box around them is as wide as the modules in a browser; the engine
        // sizes an absolute box that starts past its container's right edge to nothing, and the
        // modules overflow it, drawn the same.)
        sel = {"#qrbox .qm", "#qrbox .ql", "#r1", "#note"};
    } else if (stacked == "room") {
        sel = {"#sb .ring", "#sb .rs", "#sf .rfx", "#r1", "#note"};
    } else if (stacked == "seats") {
        sel = {"#net", "#net .head", "#net .seat", "#net .st", "#net .pbar", "#net .badges", "#net .sline", "#net .sbar"};
        menu.ui.overlay->get_element_by_id("loading")->set_property("display", "none");
    } else if (page == "net-cards") {
        sel = {"#net", "#net .head", "#net .eye", "#net .diff", "#net .seat", "#net .plat", "#net .flag", "#net .st",
               "#net .badges", "#net .badge", "#net .conn", "#net .pbar", "#net .sline", "#net .sbar"};
        menu.ui.overlay->get_element_by_id("loading")->set_property("display", "none");
    } else if (page == "net-cover") {
        sel = {"#swcover", "#swtext", "#watchb", "#watchb .pill", "#watchb .key", "#notice", "#notice .pill"};
        menu.ui.overlay->get_element_by_id("loading")->set_property("display", "none");
        // The parts' display the engine sets on the elements, for the browser's sheet.
        extra = "#swcover, #watchb, #notice { display: block; }";
    } else if (page == "net-joining") {
        sel = {"#loading", "#ltitle", "#lsub", "#lbar", "#lfill", "#lpct", "#ldetail", "#lsteps"};
        extra = "#loading { display: block; } #lfill { width: 40%; }";
    } else if (page == "seats") {
        d = menu.ui.overlay;
        sel = {"#net", "#net .head", "#net .seat", "#net .name", "#net .badges", "#net .sline", "#corner", "#fps"};
        menu.ui.overlay->get_element_by_id("loading")->set_property("display", "none");
    } else if (scrolled) {
        // Seventeen rows scroll. The browser hides its bars (--hide-scrollbars), so the room the engine's bar
        // takes (6dp and its 6dp margin) is pinned as padding on the list.
        sel = {"#rows", "#r0", "#r1 .label", "#r1 .value", "#r13 .label", "#r13 .value", "#r16", "#note"};
        extra = "#rows { padding-right: 12dp; }";
        d->get_element_by_id("rows")->set_scroll_top(0);
    } else {
        sel = {"#panel", "#title", "#crumb", "#rows", "#note", "#hint", "#ver", "#r1", "#r1 .label", "#r1 .value",
               "#r4 .label", "#r4 .value", "#r5 .label", "#r7", "#r7 .thumb", "#r7 .line", "#r7 .detail", "#r8",
               "#r8 .label", "#r9 .label", "#r9 .value"};
        d->get_element_by_id("rows")->set_scroll_top(0);
    }
    for (auto& x : exact)
        if (std::find(sel.begin(), sel.end(), x) == sel.end()) sel.push_back(x);
    d->update_layout();
    std::string sheet = page == "rows" || scrolled || (!stacked.empty() && stacked != "seats") ? page_style_sheet() : overlay_tail().substr(0, overlay_tail().find("</style>"));
    std::string body;
    for (auto& c : d->children()) serialise(*c, body);
    std::string html = "<!DOCTYPE html><html><head><style>" + font_faces(w, h) + to_css(sheet + extra, dp) +
                       "</style></head><body>" + to_css(body, dp) + "</body></html>";
    auto boxes = browser_boxes(html, w, h, sel);
    ASSERT_FALSE(boxes.empty()) << "the browser gave no boxes";
    // The engine gives a box as laid out, before its transform; the browser's turned a quarter: a
    // line straight down starts where it was laid out, as tall as it was wide.
    if (stacked == "room" && boxes.count("#sf .rfx")) std::swap(boxes["#sf .rfx"].w, boxes["#sf .rfx"].h);
    for (auto& s : sel) {
        SCOPED_TRACE(s + " at " + std::to_string(w) + "x" + std::to_string(h));
        doc::Element* e = find(d, s);
        ASSERT_TRUE(e);
        ASSERT_TRUE(boxes.count(s));
        Box b = boxes[s];
        EXPECT_NEAR(e->absolute_left(), b.x, 2.0f);
        EXPECT_NEAR(e->absolute_top(), b.y, 2.0f);
        float size_tolerance = std::count(exact.begin(), exact.end(), s) ? 0.5f : 2.0f;
        EXPECT_NEAR(e->offset_width(), b.w, size_tolerance);
        EXPECT_NEAR(e->offset_height(), b.h, size_tolerance);
    }
    if (question) {
        // The buttons' hit test on the browser's boxes: inside by the left and top edges, and the
        // 10dp gap below the first button belongs to neither. (Window points: no pixel density here.)
        menu.loading_shown = true;
        Box b = boxes["#lbtns .b"];
        EXPECT_EQ(menu.problem_button_at(b.x + 1, b.y + 1), 0);
        EXPECT_EQ(menu.problem_button_at(b.x + b.w - 2, b.y + b.h - 2), 0);
        EXPECT_EQ(menu.problem_button_at(b.x + b.w / 2, b.y + b.h + 5 * dp), -1);
        EXPECT_EQ(menu.problem_button_at(b.x + b.w / 2, b.y + b.h + 12 * dp), 1);
        EXPECT_EQ(menu.problem_button_at(b.x - 2, b.y + 2), -1);
    }
}

class BrowserLayout : public testing::TestWithParam<std::tuple<int, int, const char*>> {};

TEST_P(BrowserLayout, BoxesAgree) {
    if (chromium().empty()) GTEST_SKIP() << "no chromium here";
    auto [w, unused, page] = GetParam();
    (void)unused;
    compare(w, w * 9 / 16, page);
}

// At 1.5 pixels a dp, a 1dp border is one whole pixel in a browser, not one and a half that the
// rasteriser turns into one or two pixels by where the box happens to fall.
TEST(BrowserBorders, WidthsAreWholePixels) {
    if (chromium().empty()) GTEST_SKIP() << "no chromium here";
    compare(1920, 1080, "rows", {"#r10 .flag", "#r11 .flag", "#r7 .thumb", "#r5 .pbar", "#r6 .pbar"});
}

// Small documents that the menu's pages do not reach, in the engine and in the browser: the boxes named
// by id must agree to half a pixel.
TEST(BrowserLayoutSmall, BoxesAgree) {
    if (chromium().empty()) GTEST_SKIP() << "no chromium here";
    struct Case {
        const char* sheet;
        const char* body;
        std::vector<std::string> ids;
    } cases[] = {
        // White space between inline boxes collapses with a space at the end of the one before.
        {".c { width: 300px; }",
         "<div class=\"c\"><span id=\"a\">Label: </span> <span id=\"b\">value</span></div>"
         "<div class=\"c\" id=\"w\"><span id=\"in\" style=\"display: inline-block;\"><span>one </span> two</span></div>",
         {"a", "b", "in"}},
        // A centred or right-aligned line that wraps after a box, not at a space.
        {".c { width: 100px; text-align: center; } .ib { display: inline-block; width: 60px; height: 10px; vertical-align: top; }",
         "<div class=\"c\"><span class=\"ib\" id=\"a\"></span><span class=\"ib\" id=\"b\"></span></div>"
         "<div class=\"c\" style=\"text-align: right;\"><span class=\"ib\" id=\"c\"></span><span class=\"ib\" id=\"d\"></span></div>",
         {"a", "b", "c", "d"}},
        // Items shrink by their base size without their padding.
        {".f { display: flex; width: 200px; } .i { width: 100px; height: 10px; }",
         "<div class=\"f\"><div class=\"i\" id=\"a\" style=\"padding-left: 100px;\"></div><div class=\"i\" id=\"b\"></div></div>",
         {"a", "b"}},
    };
    const int w = 800, h = 600;
    const std::string base = "div { display: block; } body { font-family: \"Barlow Condensed\"; font-weight: 500; font-size: 20px; }";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Menu menu;
        ASSERT_TRUE(menu.start_menu_ui(std::make_unique<doc::CpuRaster>(w, h), nullptr, w, h)) << menu.error;
        doc::Context* ctx = menu.ui.context;
        ctx->set_density_independent_pixel_ratio(1);
        doc::Document* d = ctx->load_document_from_memory(
            "<rml><head><style>" + base + c.sheet + "</style></head><body>" + c.body + "</body></rml>", "small");
        ASSERT_TRUE(d);
        d->show();
        d->update_layout();
        std::vector<std::string> sel;
        for (auto& i : c.ids) sel.push_back("#" + i);
        auto boxes = browser_boxes("<!DOCTYPE html><html><head><style>" + font_faces(w, h) + base + c.sheet +
                                       "</style></head><body>" + c.body + "</body></html>",
                                   w, h, sel);
        ASSERT_FALSE(boxes.empty()) << "the browser gave no boxes";
        for (auto& s : sel) {
            SCOPED_TRACE(s);
            doc::Element* e = d->get_element_by_id(s.substr(1));
            ASSERT_TRUE(e);
            ASSERT_TRUE(boxes.count(s));
            Box b = boxes[s];
            EXPECT_NEAR(e->absolute_left(), b.x, 0.5f);
            EXPECT_NEAR(e->absolute_top(), b.y, 0.5f);
            EXPECT_NEAR(e->offset_width(), b.w, 0.5f);
            EXPECT_NEAR(e->offset_height(), b.h, 0.5f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, BrowserLayout,
                         testing::Combine(testing::Values(1280, 1920), testing::Values(0),
                                          testing::Values("rows", "scrolled", "seats", "loading", "question", "stack-rows",
                                                          "stack-text", "stack-code", "stack-qr", "stack-seats",
                                                          "stack-room", "net-cards", "net-cover", "net-joining")),
                         [](const auto& info) {
                             std::string name = std::get<2>(info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + "_" + std::to_string(std::get<0>(info.param));
                         });

}  // namespace

