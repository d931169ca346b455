// The menu's documents, assets and text helpers; and the engine's events on them.
#include "ui/doc/cpu_raster.hpp"
#include "ui/doc/internal.hpp"
#include "ui/test_page.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace ui;

namespace {

// Escaping doesn't look for entities that are already there, so "&amp;" becomes "&amp;amp;": pass
// raw text, and only once. UTF-8 bytes go through unchanged. Quotes stay as they are in text, so a
// value inside an attribute needs escape_attribute(), which turns them into &quot;.
TEST(MenuText, EscapeHtml) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a<b&c>d", "a&lt;b&amp;c&gt;d"},
        {"&amp;", "&amp;amp;"},
        {"say \"hi\" \xC3\xA9\xE2\x82\xAC", "say \"hi\" \xC3\xA9\xE2\x82\xAC"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(escape_html(c.in), c.out) << c.in;
    EXPECT_EQ(escape_attribute("a\"b<&>"), "a&quot;b&lt;&amp;&gt;");
}

// The size is multiplied by the ratio, rounded to whole pixels and kept at 1 or more. 1.5 at 3 is
// 4.5 and gives 5px; 0.1 at 2 is 0.2 and still gives 1px, so a thin line doesn't vanish. A ratio
// of 0 gives 1px too.
TEST(MenuText, Px) {
    EXPECT_EQ(px(0.5f, 2), "1px");
    EXPECT_EQ(px(1.5f, 3), "5px");
    EXPECT_EQ(px(0.1f, 2), "1px");
    EXPECT_EQ(px(2, 0), "1px");
    EXPECT_EQ(px(1.5f, 4), "6px");
}

TEST(MenuDocuments, PageDocumentHasStyleBeforeHeadEndAndPanelInOrder) {
    std::string doc = compose_page_document();
    size_t style = doc.find("<style>"), end = doc.find("</head>");
    ASSERT_NE(style, std::string::npos);
    EXPECT_LT(style, end);
    EXPECT_LT(doc.find("@spritesheet flags"), doc.find("@spritesheet platforms"));
    // Each id has to come later in the text than the one before it, starting from the panel, so
    // moving an element in the page means moving it in this list as well.
    size_t last = doc.find("id=\"panel\"");
    for (const char* id : {"title", "crumb", "rows", "qrbox", "note", "hint", "ver"}) {
        size_t at = doc.find(std::string("id=\"") + id + "\"");
        EXPECT_GT(at, last) << id;
        last = at;
    }
    std::string overlay = compose_overlay_document();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(overlay.rfind("<rml><head><style>", 0), 0u);
    EXPECT_LT(overlay.find("body {"), overlay.find("#loading"));
}

TEST(MenuDocuments, FlagCodes) {
    auto codes = flag_codes_from_sheet(flag_sheet());
    EXPECT_EQ(codes.size(), 257u);
    EXPECT_TRUE(codes.count("xx"));
    EXPECT_TRUE(codes.count("au"));
    EXPECT_FALSE(codes.count(" a"));  // the sheet's comment names "flag-" without a code
    // A code is two letters with no further letter after them. "flag- and" has a space where the
    // code should be, "flag-c" has one letter and "flag-dexx" has four, which leaves only ab.
    EXPECT_EQ(flag_codes_from_sheet("/* flag- and */ flag-ab: 1px; flag-c; flag-dexx"), std::set<std::string>{"ab"});
    EXPECT_TRUE(is_platform_name("linux"));
    EXPECT_TRUE(is_platform_name("android"));
    // The eye is a sprite on the platform sheet, checked further down, but it isn't a platform.
    EXPECT_FALSE(is_platform_name("eye"));
    // The whole name must match; a known name at the start isn't enough, so a quote can't come
    // along with it.
    EXPECT_FALSE(is_platform_name("linux\" onclick=\""));
    EXPECT_FALSE(is_platform_name(""));
}

// The flags fill 20 columns of cells 50 wide and 38 high, each a 48 by 36 picture with a 1 pixel
// edge. 257 flags need 13 rows, which gives 1000 by 494. The platform sheet is one row of five
// cells, each 38 wide.
TEST(MenuAssets, PicturesAndGrids) {
    struct Case {
        const char* name;
        int w, h;
    } cases[] = {{"flags.png", 1000, 494}, {"platforms.png", 190, 38}};
    for (auto& c : cases) {
        auto a = embedded_asset(c.name);
        // The size is passed because a PNG holds zero bytes, which would end a string built from
        // the pointer alone.
        std::string bytes(reinterpret_cast<const char*>(a.data()), a.size());
        int w, h;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(doc::decode_png(bytes, w, h, rgba)) << c.name;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    doc::StyleSheet sheet;
    sheet.parse(flag_sheet());
    ASSERT_EQ(sheet.sprites.size(), 257u);
    int i = 0;
    for (auto& [name, sp] : sheet.sprites) {  // alphabetical, as the grid
        // Flag 21, counted from 0, is in column 1 of row 1: x is 1 + 50 = 51 and y is 1 + 38 = 39.
        // Adding a flag shifts every one sorted after it, so picture and sheet must change
        // together.
        EXPECT_EQ(sp.x, 1 + 50 * (i % 20)) << name;
        EXPECT_EQ(sp.y, 1 + 38 * (i / 20)) << name;
        EXPECT_EQ(sp.w, 48);
        EXPECT_EQ(sp.h, 36);
        ++i;
    }
    doc::StyleSheet marks;
    marks.parse(platform_sheet());
    EXPECT_EQ(marks.sprites.at("platform-windows").x, 1);
    EXPECT_EQ(marks.sprites.at("platform-android").x, 115);
    // The fifth cell: 1 + 4 * 38 = 153.
    EXPECT_EQ(marks.sprites.at("eye").x, 153);
    for (const char* f : {"BarlowCondensed-Medium.ttf", "BarlowCondensed-SemiBold.ttf", "BarlowCondensed-BoldItalic.ttf"})
        EXPECT_GT(embedded_asset(f).size(), 50000u) << f;
}

// An embedded asset is found by the last part of the path, after either kind of slash, whatever
// folder is named. Other paths open a file on disk, and 0 is the handle for failure.
TEST(AssetFiles, OpenReadSeek) {
    AssetFiles files;
    size_t flags = embedded_asset("flags.png").size();
    for (const char* path : {"flags.png", "some/folder/flags.png", "C:\\x\\flags.png"}) {
        doc::FileHandle h = files.open(path);
        ASSERT_NE(h, 0u) << path;
        char buf[1000];
        size_t total = 0, n;
        while ((n = files.read(buf, sizeof buf, h)) > 0) total += n;
        EXPECT_EQ(total, flags);
        EXPECT_EQ(files.read(buf, sizeof buf, h), 0u);
        EXPECT_TRUE(files.seek(h, 10, SEEK_SET));
        EXPECT_FALSE(files.seek(h, -1, SEEK_SET));
        // Cut to 32 bits this offset would be 3. Both refused seeks must leave the position alone,
        // which is why tell() still gives 10.
        EXPECT_FALSE(files.seek(h, (1L << 32) + 3, SEEK_SET));  // not taken for 3
        EXPECT_EQ(files.tell(h), 10u);
        EXPECT_TRUE(files.seek(h, 0, SEEK_END));
        EXPECT_EQ(files.tell(h), flags);
        EXPECT_TRUE(files.seek(h, 5, SEEK_END));  // past the end: reads give nothing
        EXPECT_EQ(files.read(buf, 1, h), 0u);
        files.close(h);
    }
    EXPECT_EQ(files.open("nowhere/flags.pngx"), 0u);  // one more character: a file, and none is there
    auto dir = std::filesystem::temp_directory_path() / "ui-assetfiles";
    std::filesystem::create_directories(dir);
    auto file = dir / "caf\xC3\xA9.bin";
    // The stream is a temporary, so it is closed and its bytes are written by the end of this
    // statement, before the file is opened for reading.
    std::ofstream(file) << "hello";
    doc::FileHandle h = files.open(file.string());
    ASSERT_NE(h, 0u);
    // Zeroed, so the five bytes read are followed by a terminator when the buffer is made into a
    // string.
    char buf[8] = {};
    EXPECT_EQ(files.read(buf, 8, h), 5u);
    EXPECT_EQ(std::string(buf), "hello");
    files.close(h);
    // Comes after close(), because Windows doesn't delete a file that is still open.
    std::filesystem::remove_all(dir);
}

TEST(MenuStart, FontsThatFailStopBeforeTheContext) {
    Menu menu;
    // Static, so the bytes outlive the menu whether it copies them or only points to them.
    static const uint8_t junk[] = {1, 2, 3, 4};
    menu.font_faces[1] = junk;
    EXPECT_FALSE(menu.start_menu_ui(std::make_unique<doc::CpuRaster>(64, 64), nullptr, 64, 64));
    EXPECT_EQ(menu.error, "the menu's fonts didn't load");
    EXPECT_EQ(menu.ui.context, nullptr);
    // Contexts are looked up by name outside the menu, so one left behind by a failed start would
    // still be found here.
    EXPECT_EQ(doc::get_context("menu"), nullptr);
}

// Writes each event as its type and the nearest id. A hit usually lands on a part of a row that
// has no id, so the search climbs the parents: a press on a label inside r6 is recorded as
// "mousedown:r6".
struct Recorder : doc::EventListener {
    std::vector<std::string> seen;
    void process_event(doc::Event& e) override {
        std::string id = e.target() ? e.target()->id() : "";
        for (doc::Element* p = e.target(); p && id.empty(); p = p->parent()) id = p->id();
        seen.push_back(e.type() + ":" + id);
    }
};

class Started : public testing::Test {
protected:
    void SetUp() override {
        auto r = std::make_unique<doc::CpuRaster>(1280, 720);
        raster = r.get();
        // Set before the menu starts, so the listener is already there when the documents are
        // made.
        menu.ui.listener = &rec;
        ASSERT_TRUE(menu.start_menu_ui(std::move(r), nullptr, 1280, 720)) << menu.error;
        ASSERT_TRUE(fill_test_page(menu, "rows", 17));
        // Positions are known only after a layout, and the tests read them at once.
        menu.ui.context->update(0);
    }
    Menu menu;
    Recorder rec;
    doc::CpuRaster* raster = nullptr;
};

TEST_F(Started, EventsBubbleToThePageAndPassThroughTheOverlayBody) {
    doc::Element* row = menu.ui.page->get_element_by_id("r6");
    ASSERT_TRUE(row);
    int x = int(row->absolute_left() + 40), y = int(row->absolute_top() + row->offset_height() / 2);
    menu.ui.context->process_mouse_move(x, y);
    menu.ui.context->process_mouse_button_down(0);
    menu.ui.context->process_mouse_button_up(0);
    // The whole list is compared, so it also shows that the release is reported as a click and
    // nothing else.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"mouseover:r6", "mousemove:r6", "mousedown:r6", "click:r6"}));
    // Rewriting the rows under a resting pointer tells the listener what is under it now.
    rec.seen.clear();
    // This replaces the element the pointer rests on, and no mouse move follows, so the update has
    // to find the new one by itself.
    menu.ui.page->get_element_by_id("rows")->set_inner_rml(test_rows(17, 2, 1, menu.ui.flag_codes));
    menu.ui.context->update(0.1);
    ASSERT_FALSE(rec.seen.empty());
    EXPECT_EQ(rec.seen[0].rfind("mouseover:", 0), 0u);
}

TEST_F(Started, ClickNeedsDownAndUpOnOneElement) {
    doc::Element* a = menu.ui.page->get_element_by_id("r6");
    doc::Element* b = menu.ui.page->get_element_by_id("r8");
    menu.ui.context->process_mouse_move(int(a->absolute_left() + 30), int(a->absolute_top() + 5));
    menu.ui.context->process_mouse_button_down(0);
    menu.ui.context->process_mouse_move(int(b->absolute_left() + 30), int(b->absolute_top() + 5));
    // Drops what the press and the move reported, so only the events of the release are counted.
    rec.seen.clear();
    menu.ui.context->process_mouse_button_up(0);
    EXPECT_EQ(std::count(rec.seen.begin(), rec.seen.end(), "click:r8"), 0);
    EXPECT_EQ(std::count(rec.seen.begin(), rec.seen.end(), "click:r6"), 0);
}

TEST_F(Started, NothingIsLaidOutAgainWhenNothingChanged) {
    menu.ui.context->render();
    uint64_t layouts = menu.ui.context->layout_count(), compiles = menu.ui.context->geometry_compiles();
    // A running animation would give each frame new work and hide what the test is after.
    menu.ui.page->get_element_by_id("sf")->set_inner_rml("");  // no animation running
    menu.ui.context->update(1);
    menu.ui.context->render();
    // Taken again after one full frame, so the work caused by the change just above isn't counted
    // against the idle frames.
    layouts = menu.ui.context->layout_count();
    compiles = menu.ui.context->geometry_compiles();
    for (int i = 0; i < 3; ++i) {
        menu.ui.context->update(2 + i);
        menu.ui.context->render();
    }
    EXPECT_EQ(menu.ui.context->layout_count(), layouts);
    EXPECT_EQ(menu.ui.context->geometry_compiles(), compiles);
    menu.ui.page->get_element_by_id("r3")->set_class("dim", true);
    menu.ui.context->update(6);
    // One changed class costs exactly one layout, however many rows the page has.
    EXPECT_EQ(menu.ui.context->layout_count(), layouts + 1);
}

TEST_F(Started, QrModulesStayInTheirRows) {
    // Beside the panel there is no room left in it, yet each row of modules must stay one line.
    std::string qr;
    for (int y = 0; y < 3; ++y) {
        qr += "<div class=\"qrrow\">";
        // There is no white space between the tags, so the children are just the modules and
        // child(24) is the last of 25.
        for (int x = 0; x < 25; ++x) qr += (x + y) % 2 ? "<span class=\"qm\"></span>" : "<span class=\"ql\"></span>";
        qr += "</div>";
    }
    doc::Element* box = menu.ui.page->get_element_by_id("qrbox");
    box->set_inner_rml(qr);
    menu.ui.page->update_layout();
    for (int y = 0; y < 3; ++y) {
        doc::Element* row = box->child(y);
        doc::Element* first = row->child(0);
        doc::Element* last = row->child(24);
        EXPECT_FLOAT_EQ(last->absolute_top(), first->absolute_top()) << "row " << y;
        // Modules are 6 pixels wide, so the last of 25 starts 24 * 6 = 144 pixels after the first.
        // A wrapped row would fail here and in the check of the tops.
        EXPECT_FLOAT_EQ(last->absolute_left() - first->absolute_left(), 24 * 6.0f) << "row " << y;
        EXPECT_FLOAT_EQ(first->absolute_top() - box->child(0)->child(0)->absolute_top(), 6.0f * y);
    }
}

TEST_F(Started, ScrollKeepsRowsInsideTheListAndDisplayChangesAtRunTime) {
    doc::Document* page = menu.ui.page;
    page->update_layout();
    doc::Element* rows = page->get_element_by_id("rows");
    EXPECT_NEAR(rows->offset_height(), 448, 0.5);
    EXPECT_GT(rows->scroll_height(), rows->client_height());
    doc::Element* r16 = page->get_element_by_id("r16");
    rows->set_scroll_top(1e6f);
    // The huge value is cut to the furthest scroll there is, the content's height less the visible
    // height.
    EXPECT_NEAR(rows->scroll_top(), rows->scroll_height() - rows->client_height(), 0.01);
    EXPECT_LE(r16->absolute_top() + r16->offset_height(), rows->absolute_top() + rows->offset_height() + 0.5f);
    doc::Element* note = page->get_element_by_id("note");
    float before = note->absolute_top();
    page->get_element_by_id("hint")->set_property("display", "none");
    page->get_element_by_id("rows")->set_property("display", "none");
    page->update_layout();
    // The hidden list was about 448 high and stands before the note in the page, so the note rises
    // by roughly that much. The limit of 400 leaves room for other spacing.
    EXPECT_LT(note->absolute_top(), before - 400);
}

}  // namespace
