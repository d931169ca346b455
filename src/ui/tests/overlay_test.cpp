// The overlay parts, the loading screen, the seat panel, notices, the frame's drawing and the top page.
#include "menu_fixture.hpp"

#include "ui/notices.hpp"
#include "ui/top_page.hpp"

using namespace ui;
using namespace ui::test;

namespace {

// A render interface that counts every call.
struct CountingRender : doc::RenderInterface {
    // The count doubles as the source of handles: a compile, load or generate call returns the
    // number just reached, so handles start at 1 and differ from one another. Releases leave it
    // unchanged.
    int calls = 0;
    doc::GeometryHandle compile_geometry(std::span<const doc::Vertex>, std::span<const int>) override { return ++calls; }
    void render_geometry(doc::GeometryHandle, float, float, doc::TextureHandle) override { ++calls; }
    void release_geometry(doc::GeometryHandle) override {}
    doc::TextureHandle load_texture(int& w, int& h, const std::string&) override {
        w = h = 8;
        return ++calls;
    }
    doc::TextureHandle generate_texture(std::span<const uint8_t>, int, int) override { return ++calls; }
    void release_texture(doc::TextureHandle) override {}
    void enable_scissor_region(bool) override { ++calls; }
    void set_scissor_region(doc::ScissorRect) override { ++calls; }
    void set_transform(const doc::Matrix4*) override { ++calls; }
};

TEST(Overlay, PartsShowTheDocumentOnlyWhileOneIsShown) {
    StartedMenu m;
    doc::Document* o = m.menu.ui.overlay;
    EXPECT_FALSE(o->is_shown());
    m.menu.show_fps("60 FPS <fast>");
    EXPECT_TRUE(o->is_shown());
    EXPECT_EQ(m.inner("fps", true), "60 FPS <fast>");
    m.menu.show_fps("");
    EXPECT_FALSE(o->is_shown());
    // Two parts are now up together, so clearing the frame rate must not take the document down
    // with it. The empty title further down removes the last part, and then the document hides.
    m.menu.show_loading("LOADING", 10, "", "", {}, -1);
    m.menu.show_fps("60 FPS");
    m.menu.show_fps("");
    EXPECT_TRUE(o->is_shown());  // the loading screen still is
    m.menu.show_loading("", -1, "", "", {}, -1);
    EXPECT_FALSE(o->is_shown());

    m.menu.show_watching_bar("AL<ICE", "");
    // An empty second argument selects the WATCHING line with the name in it. \xC2\xA0 is a
    // no-break space in UTF-8, and the literal is split before "another" because a hex escape
    // takes in the hex digits that follow it: \xA0a would be read as one escape.
    EXPECT_EQ(m.inner("watchb", true), "WATCHING AL<ICE\xC2\xA0\xC2\xA0LEFTRIGHT / LBRB\xC2\xA0" "another player");
    m.menu.show_watching_bar("ALICE", "Switching to BOB");
    EXPECT_EQ(m.inner("watchb", true), "Switching to BOB");
    EXPECT_TRUE(m.menu.watching_shown);
    m.menu.show_watching_bar("", "");
    EXPECT_FALSE(m.menu.watching_shown);
    m.menu.show_switch_cover("SWITCHING...");
    EXPECT_EQ(m.inner("swtext", true), "SWITCHING...");
    EXPECT_TRUE(o->is_shown());
    m.menu.show_switch_cover("");
    EXPECT_FALSE(o->is_shown());
    m.menu.set_version_line("Quarrend 0.2.1 & more");
    EXPECT_EQ(m.inner("ver"), "Quarrend 0.2.1 & more");
}

// A percent above 100 is shown as 100%. A negative one means no progress to show: the text is
// empty and the bar is hidden.
TEST(Overlay, LoadingScreenFields) {
    struct Case {
        int percent;
        const char* width;
        bool full;
        const char* text;
    } cases[] = {{100, "100%", true, "100%"}, {150, "100%", true, "100%"}, {99, "99%", false, "99%"}, {-1, "0%", false, ""}};
    for (auto& c : cases) {
        StartedMenu m;
        m.menu.show_loading("PREPARING", c.percent, "part 5 <of> 8", "first start", {"ROM set", "Translation", "Start"}, 1);
        auto* fill = m.element("lfill", true);
        EXPECT_EQ(m.inner("lpct", true), c.text) << c.percent;
        EXPECT_EQ(fill->is_class_set("full"), c.full) << c.percent;
        // Offsets and widths come from the last layout, so it has to run after the fields are
        // written and before they are measured.
        m.menu.ui.overlay->update_layout();
        auto* bar = m.element("lbar", true);
        EXPECT_EQ(bar->is_visible(), c.percent >= 0);
        if (c.percent >= 0) {
            // The fill runs along the bar's width less 4: in a bar 404 wide, 99 percent gives 400
            // * 99 / 100 = 396, and 150 is cut to 100 and gives 400. The 0.6 leaves room for
            // rounding.
            EXPECT_NEAR(fill->offset_width(), (bar->offset_width() - 4) * std::min(c.percent, 100) / 100, 0.6);
        }
    }
    // Steps before the current index are done, the one at it is now and later ones are next. So -1
    // leaves every step next, and 7 in a list of three, past the end, makes every step done.
    struct Steps {
        std::vector<std::string> steps;
        int current;
        std::vector<std::string> classes;  // of the steps, separators left out
    } steps[] = {
        {{"a", "b", "c"}, -1, {"next", "next", "next"}},
        {{"a", "b", "c"}, 1, {"done", "now", "next"}},
        {{"a", "b", "c"}, 7, {"done", "done", "done"}},
        {{"only"}, 0, {"now"}},
        {{}, 0, {}},
    };
    for (auto& s : steps) {
        StartedMenu m;
        m.menu.show_loading("T", -1, "", "", s.steps, s.current);
        auto* e = m.element("lsteps", true);
        std::vector<std::string> got;
        int separators = 0;
        for (auto& c : e->children()) {
            if (c->is_class_set("sep")) ++separators;
            else got.push_back(c->classes().at(0));
        }
        EXPECT_EQ(got, s.classes);
        // Three steps have two separators, one step has none. The cast to int matters for the
        // empty list: an unsigned 0 - 1 would wrap to a huge number instead of giving -1, which
        // max lifts to 0.
        EXPECT_EQ(separators, std::max(0, int(s.steps.size()) - 1));
    }
    StartedMenu m;
    m.menu.show_loading("A <b> & c", 5, "d<", "e>", {"<x>"}, 0);
    EXPECT_EQ(m.inner("ltitle", true), "A <b> & c");
    EXPECT_EQ(m.inner("lsteps", true), "<x>");
    // An empty title hides the screen and leaves the fields as they were.
    m.menu.show_loading("", -1, "", "", {}, -1);
    EXPECT_EQ(m.inner("ltitle", true), "A <b> & c");
    EXPECT_FALSE(m.menu.loading_shown);
}

TEST(Overlay, ProblemButtonsAndTheirEdges) {
    StartedMenu m;
    m.menu.show_loading("CAN'T JOIN", -1, "the host left", "", {}, -1);
    m.menu.show_problem_buttons({"Try again", "Back <to> the game"}, 1, true);
    EXPECT_TRUE(m.element("ldetail", true)->is_class_set("problem"));
    auto* buttons = m.element("lbtns", true);
    ASSERT_EQ(buttons->child_count(), 2);
    EXPECT_TRUE(buttons->child(1)->is_class_set("sel"));
    EXPECT_EQ(buttons->child(1)->inner_text(), "Back <to> the game");
    m.menu.ui.overlay->update_layout();
    auto* a = buttons->child(0);
    auto* b = buttons->child(1);
    // The box of the first button, which the cases treat as half open: its left and top edges
    // belong to it, its right and bottom edges do not.
    float l = a->absolute_left(), t = a->absolute_top(), r = l + a->offset_width(), bottom = t + a->offset_height();
    struct Case {
        float x, y;
        int want;
    } cases[] = {
        {l, t, 0},
        {r - 0.01f, bottom - 0.01f, 0},
        {r, t + 5, -1},            // the right edge is outside
        {l + 5, bottom, -1},       // the bottom edge too, and it is the 10dp gap
        {l + 5, bottom + 5, -1},
        {l + 5, b->absolute_top(), 1},
        {l - 1, t + 5, -1},
    };
    // This has to hold before the cases run: with a gap of about 10, bottom + 5 lies between the
    // two buttons, while with a smaller gap it could fall on the second one.
    ASSERT_NEAR(b->absolute_top() - bottom, 10, 0.5);
    for (auto& c : cases) EXPECT_EQ(m.menu.problem_button_at(c.x, c.y), c.want) << c.x << "," << c.y;
    m.menu.show_loading("", -1, "", "", {}, -1);
    EXPECT_EQ(m.menu.problem_button_at(l, t), -1);  // hidden: none
    m.menu.show_problem_buttons({}, -1, false);
    EXPECT_FALSE(m.element("ldetail", true)->is_class_set("problem"));
    EXPECT_EQ(m.element("lbtns", true)->child_count(), 0);
}

TEST(Overlay, DrawMenuFrameWithNothingShownRecordsNothing) {
    Menu menu;
    auto counting = std::make_unique<CountingRender>();
    // Ownership moves to the menu on start, so this borrowed pointer serves to read the count
    // while the UI runs; it is not used after stop_menu_ui.
    CountingRender* r = counting.get();
    ASSERT_TRUE(menu.start_menu_ui(std::move(counting), nullptr, 1280, 720));
    int before = r->calls;
    uint64_t layouts = menu.ui.context->layout_count();
    // With no document shown, a frame must cost neither a render call nor a layout, even though
    // the window size differs from the one given at the start.
    menu.draw_menu_frame(nullptr, nullptr, 2560, 1440);
    EXPECT_EQ(r->calls, before);
    EXPECT_EQ(menu.ui.context->layout_count(), layouts);
    menu.show_fps("60 FPS");
    menu.draw_menu_frame(nullptr, nullptr, 2560, 1440);
    EXPECT_GT(r->calls, before);
    // The ratio is the window's size over 1280 by 720: 1440 / 720 = 2, and 1080 / 720 = 1.5 for
    // the next frame. Both windows are 16:9, so width and height give the same result.
    EXPECT_EQ(menu.ui.dp_ratio, 2.0f);
    menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    EXPECT_EQ(menu.ui.dp_ratio, 1.5f);
    EXPECT_EQ(menu.ui.context->width(), 1920);
    menu.stop_menu_ui();
    EXPECT_FALSE(menu.ui.context);
    menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);  // stopped: nothing, no crash
}

TEST(Notices, PostsAndTheirLines) {
    NoticeBoard board;
    int64_t now = 1000000000;
    // The board asks this for the time in nanoseconds. The lambda holds now by reference, so
    // moving now moves the board's clock.
    board.clock = [&] { return now; };
    const int64_t s = 1000000000;
    testing::internal::CaptureStdout();
    post_notice(board, "A", 3);
    now += s;
    post_notice(board, "A", 3);  // still shown: no line, and it lasts 3 s from now
    // The first post would end 3 s after the start, but the repeat at 1 s moves the end to 4 s.
    // This step stops 1 ns short of it, where the notice still shows; the next 1 ns reaches the
    // end, and there it is already gone.
    now += 3 * s - 1;
    EXPECT_EQ(notice_now(board), "A");
    now += 1;
    EXPECT_EQ(notice_now(board), "");
    post_notice(board, "A", 1);  // run out: logged again
    post_notice(board, "B", 3);
    EXPECT_EQ(notice_now(board), "B");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "notice: A\nnotice: A\nnotice: B\n");

    StartedMenu m;
    m.menu.show_notice(board);
    EXPECT_EQ(m.inner("notice", true), "B");
    EXPECT_TRUE(m.menu.ui.overlay->is_shown());
    uint64_t calls = m.menu.inner_rml_calls;
    m.menu.show_notice(board);
    EXPECT_EQ(m.menu.inner_rml_calls, calls);  // unchanged: not written again
    now += 4 * s;
    m.menu.show_notice(board);
    EXPECT_FALSE(m.menu.notice_shown);
    EXPECT_FALSE(m.menu.ui.overlay->is_shown());
}

// ---- The seat panel -----------------------------------------------------------------------------------

SeatLine seat(std::string label, int level, int ping) {
    SeatLine s;
    s.label = std::move(label);
    s.name = "ALICE";
    s.level = level;
    s.ping = ping;
    return s;
}

// Searches depth first below e, which is not tested itself; a child is tested before its own
// children. Null means that no element has the class, which the tests use to prove that a part is
// absent. The pointer is borrowed from the tree.
doc::Element* first_class(doc::Element* e, const std::string& cls) {
    for (auto& c : e->children()) {
        if (c->is_class_set(cls)) return c.get();
        if (auto* f = first_class(c.get(), cls)) return f;
    }
    return nullptr;
}

int count_class(doc::Element* e, const std::string& cls) {
    int n = 0;
    for (auto& c : e->children()) n += (c->is_class_set(cls) ? 1 : 0) + count_class(c.get(), cls);
    return n;
}

TEST(Seats, HeadLinesAndBadges) {
    StartedMenu m;
    SeatListHead head;
    head.spectators = 2;
    head.difficulty = 2;
    head.status_text = "ALL <LINKED>";
    head.status_percent = 150;
    head.status_colour = 'r';
    SeatLine a = seat("1P", 4, 12);
    a.kind = 0;
    a.country = "au";
    a.platform = "linux";
    a.mode = "ROLLBACK";
    a.rollback = 2;
    SeatLine b = seat("2P", 0, -1);
    b.country = "zz";
    b.platform = "linux\" style=\"x";  // a peer's text: no sprite from it
    b.kind = 9;                        // past the tables: drawn as a player
    b.rollback = 16;
    SeatLine c = seat("3P", 3, 40);
    c.status = "RECEIVING";
    c.progress = 150;
    m.menu.show_seats({a, b, c}, "ROOM & <CO>", head);
    auto* net = m.element("net", true);
    EXPECT_EQ(first_class(net, "head")->inner_text(), "ROOM & <CO>2NORMAL");
    EXPECT_TRUE(first_class(net, "diff")->is_class_set("d2"));
    auto* seats = net;
    std::vector<doc::Element*> lines;
    for (auto& ch : seats->children())
        if (ch->is_class_set("seat")) lines.push_back(ch.get());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0]->is_class_set("you"));
    EXPECT_TRUE(lines[1]->is_class_set("player"));
    EXPECT_EQ(first_class(lines[0], "flag")->attribute("sprite"), "flag-au");
    EXPECT_EQ(first_class(lines[0], "plat")->attribute("style"), "image-color: #ffd34a;");
    EXPECT_FALSE(first_class(lines[1], "flag"));
    EXPECT_FALSE(first_class(lines[1], "plat"));
    // The level is the number of lit bars and also picks their colour: 4 gives g, 0 gives r and,
    // further down, 2 gives y. A delay of -1 leaves the ms text empty.
    EXPECT_EQ(count_class(lines[0], "on"), 4);
    EXPECT_TRUE(first_class(lines[0], "bars")->is_class_set("g"));
    EXPECT_EQ(count_class(lines[1], "on"), 0);
    EXPECT_TRUE(first_class(lines[1], "bars")->is_class_set("r"));
    EXPECT_EQ(first_class(lines[1], "ms")->inner_text(), "");
    EXPECT_FALSE(first_class(lines[2], "bars"));  // a status instead of the link display
    EXPECT_EQ(first_class(lines[2], "pfill")->attribute("style"), "width: 100%;");
    EXPECT_TRUE(first_class(lines[2], "pfill")->is_class_set("full"));
    std::vector<std::string> badges;
    for (auto& ch : seats->children())
        if (ch->is_class_set("badges"))
            for (auto& x : ch->children()) badges.push_back(x->inner_text() + "/" + x->classes().back());
    // An entry is the text, a slash and the last class. The first seat has a mode and a rollback
    // of 2, drawn in g; the second has no mode and a rollback of 16, drawn in r; the third adds
    // nothing.
    EXPECT_EQ(badges, (std::vector<std::string>{"ROLLBACK/mode", "RB 2/g", "RB 16/r"}));
    auto* sline = first_class(net, "sline");
    EXPECT_TRUE(sline->is_class_set("r"));
    EXPECT_EQ(sline->inner_text(), "ALL <LINKED>");
    EXPECT_TRUE(first_class(net, "sbar")->is_class_set("red"));
    EXPECT_TRUE(m.menu.net_shown);

    head = {};
    head.difficulty = 5;
    m.menu.show_seats({seat("1P", 2, -1)}, "T", head);
    EXPECT_FALSE(first_class(net, "diff"));
    EXPECT_FALSE(first_class(net, "eye"));
    EXPECT_TRUE(first_class(net, "bars")->is_class_set("y"));
    // Only a status line: not shown.
    head.status_text = "WAITING";
    m.menu.show_seats({}, "", head);
    EXPECT_FALSE(m.menu.net_shown);
    m.menu.show_seats({}, "", {});
    EXPECT_FALSE(m.menu.ui.overlay->is_shown());
}

// Digit places grow at once but shrink late. At 0 s a delay of 120 takes three places, 80 keeps
// them up to and including 5 s, and 1 ns later it drops to two. The call at exactly 5 s does not
// restart the hold.
TEST(Seats, DelayDigitsHoldTheirPlacesForFiveSeconds) {
    StartedMenu m;
    int64_t now = 0;  // a clock may start anywhere, 0 included
    m.menu.clock_ns = [&] { return now; };
    auto places = [&](int ping) {
        m.menu.show_seats({seat("1P", 3, ping)}, "T", {});
        return count_class(m.element("net", true), "dg");
    };
    EXPECT_EQ(places(120), 3);
    EXPECT_EQ(places(80), 3);  // held
    now += 5000000000;
    EXPECT_EQ(places(80), 3);  // exactly 5 s: still held
    now += 1;
    EXPECT_EQ(places(80), 2);
    EXPECT_EQ(places(120), 3);  // wider at once
    EXPECT_EQ(places(9), 3);
    EXPECT_EQ(first_class(m.element("net", true), "ms")->inner_text(), "9\xC2\xA0ms");
}

TEST(Seats, UnchangedInputIsNotWrittenAgainAndSmallWindowsKeepPixels) {
    StartedMenu m;
    // Set by hand, as no frame is drawn here. At this scale the bar's measures come out as 1px and
    // not 0, so the bar does not vanish.
    m.menu.ui.dp_ratio = 0.2f;
    std::vector<SeatLine> lines{seat("1P", 2, 30)};
    m.menu.show_seats(lines, "T", {});
    uint64_t calls = m.menu.inner_rml_calls;
    m.menu.show_seats(lines, "T", {});
    EXPECT_EQ(m.menu.inner_rml_calls, calls);
    auto* bar = first_class(m.element("net", true), "bar");
    EXPECT_EQ(bar->attribute("style"), "height: 1px; width: 1px; margin-left: 1px; border-width: 1px;");
    // Never started, so the call must return without marking the panel as shown.
    Menu unstarted;
    unstarted.show_seats(lines, "T", {});
    EXPECT_FALSE(unstarted.net_shown);
}

// ---- The top page -------------------------------------------------------------------------------------

TEST(TopPage, ResumeAndQuit) {
    StartedMenu m;
    // The page works on this very flag, as an atomic cannot be copied: Quit clears it here, and
    // the test sets it again before reopening the page with the same inputs.
    std::atomic<bool> running{true};
    TopPageInputs in{m.menu, running, nullptr, nullptr};
    open_top_page(in);
    ASSERT_TRUE(m.menu.menu_open);
    const MenuPage& top = m.menu.top();
    EXPECT_EQ(top.title, "");
    ASSERT_EQ(top.items.size(), 2u);
    EXPECT_EQ(top.items[0].label, "Resume");
    EXPECT_EQ(top.items[1].label, "Quit");
    EXPECT_EQ(m.menu.cursor, 0);
    EXPECT_EQ(m.inner("note"), "Back to the game.");
    // Esc while open: the page is not built again (open_top_page does nothing), the menu goes back.
    m.menu.select_row(1);
    open_top_page(in);
    // A page built again would start with the cursor on row 0, as the first one did; row 1 shows
    // that the open page was left alone.
    EXPECT_EQ(m.menu.cursor, 1);
    m.menu.handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_FALSE(m.menu.menu_open);
    EXPECT_FALSE(running);
    running = true;
    open_top_page(in);
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_A));
    EXPECT_FALSE(m.menu.menu_open);
    EXPECT_TRUE(running);
    Menu unstarted;
    TopPageInputs none{unstarted, running, nullptr, nullptr};
    open_top_page(none);
    EXPECT_FALSE(unstarted.menu_open);
}

}  // namespace
