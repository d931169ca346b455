// The rows written into the page document, the selected row's operations, and the mouse on them.
#include "menu_fixture.hpp"

#include <functional>

using namespace ui;
using namespace ui::test;

namespace {

// Searches the descendants depth-first in document order and returns the first match. The element
// passed in is not tested itself, so a row's own classes never count. A null element gives null,
// which lets a failed m.element() lookup pass straight in.
doc::Element* with_class(doc::Element* e, const std::string& cls) {
    if (!e) return nullptr;
    for (auto& c : e->children()) {
        if (c->is_class_set(cls)) return c.get();
        if (auto* f = with_class(c.get(), cls)) return f;
    }
    return nullptr;
}

// Collects matches in document order, parents before their children, so tests can index the result
// by position on the page. The search goes on below a match too, and a null element gives an empty
// list.
std::vector<doc::Element*> all_with_class(doc::Element* e, const std::string& cls) {
    std::vector<doc::Element*> out;
    // The walk has to be a named std::function because it calls itself; a lambda held in auto
    // could not name itself in its own body.
    std::function<void(doc::Element*)> walk = [&](doc::Element* x) {
        for (auto& c : x->children()) {
            if (c->is_class_set(cls)) out.push_back(c.get());
            walk(c.get());
        }
    };
    if (e) walk(e);
    return out;
}

// Puts the item on a page of its own, so its element is always r0.
MenuPage one_row(MenuItem item) { return MenuPage("T", "page note", {std::move(item)}); }

TEST(PageRender, ButtonsAndTheirLongLabels) {
    StartedMenu m;
    // The two lengths sit on either side of the limit for the "long" class: 28 characters stay
    // without it, 29 get it.
    MenuItem b(std::string(28, 'x'), "");
    b.button = true;
    b.on = true;
    MenuItem l(std::string(29, 'y'), "");
    l.button = true;
    l.dim = true;
    m.menu.open(MenuPage("T", "", {b, l}));
    auto* r0 = m.element("r0");
    auto* r1 = m.element("r1");
    EXPECT_TRUE(r0->is_class_set("btn") && r0->is_class_set("on") && r0->is_class_set("selected"));
    EXPECT_FALSE(r0->is_class_set("long"));
    EXPECT_TRUE(r1->is_class_set("long") && r1->is_class_set("dim"));
}

TEST(PageRender, SpeedBarsInWholePixels) {
    // The pairs 39/40 and 139/140 stand on either side of a threshold. Going from 39 to 40 drops
    // one lit bar but keeps the class g, while going from 139 to 140 drops a bar and turns y into
    // r.
    struct Case {
        int ping, lit;
        const char* letter;
    } cases[] = {{39, 4, "g"}, {40, 3, "g"}, {80, 2, "y"}, {139, 2, "y"}, {140, 1, "r"}};
    for (auto& c : cases) {
        // Each case gets a fresh menu, so no class or row from the case before can satisfy its
        // checks.
        StartedMenu m;
        MenuItem item("Game", "");
        item.ping_ms = c.ping;
        m.menu.open(one_row(item));
        auto* bars = with_class(m.element("r0"), "bars");
        ASSERT_TRUE(bars);
        EXPECT_TRUE(bars->is_class_set(c.letter)) << c.ping;
        // The search starts below the bars element because a row can carry the class "on" itself,
        // as the button test shows.
        EXPECT_EQ(int(all_with_class(bars, "on").size()), c.lit) << c.ping;
        EXPECT_NE(m.inner("r0").find("~" + std::to_string(c.ping) + " ms"), std::string::npos);
    }
    // The expected pixels fit sizes that are scaled, rounded and kept at 1px or more. At 1.5 the
    // tallest bar is 16 * 1.5 = 24px and a border of 1 gives 1.5, rounded to 2px. At 0.2 the same
    // bar is 3.2, so 3px, and the gap of 2 gives 0.4, which would vanish without the floor of 1px.
    struct Sizes {
        float dp;
        const char* style0;
        const char* style3;
    } sizes[] = {{1.5f, "height: 6px; width: 6px; margin-left: 3px; border-width: 2px;",
                  "height: 24px; width: 6px; margin-left: 3px; border-width: 2px;"},
                 {0.2f, "height: 1px; width: 1px; margin-left: 1px; border-width: 1px;",
                  "height: 3px; width: 1px; margin-left: 1px; border-width: 1px;"}};
    for (auto& s : sizes) {
        StartedMenu m;
        // The ratio is set before the page opens because the style attributes are read straight
        // after open, with no frame in between.
        m.menu.ui.dp_ratio = s.dp;
        MenuItem item("Game", "");
        item.ping_ms = 10;
        m.menu.open(one_row(item));
        auto bars = all_with_class(m.element("r0"), "bar");
        ASSERT_EQ(bars.size(), 4u);
        EXPECT_EQ(bars[0]->attribute("style"), s.style0);
        EXPECT_EQ(bars[3]->attribute("style"), s.style3);
    }
    // A row whose ping_ms is left alone gets no speed element at all, rather than one with no bars
    // lit.
    StartedMenu m;
    m.menu.open(one_row(MenuItem("Game", "")));
    EXPECT_FALSE(with_class(m.element("r0"), "speed"));
}

TEST(PageRender, ProgressAndSliderFills) {
    // A progress above 100 is cut to 100, so 250 draws the same bar as 100. The class "full" needs
    // the whole width: 99 does not have it.
    struct Progress {
        int progress;
        const char* width;
        bool full;
    } bars[] = {{100, "width: 100%;", true}, {250, "width: 100%;", true}, {99, "width: 99%;", false}};
    for (auto& c : bars) {
        StartedMenu m;
        // The row carries a value, a progress bar and a badge at once, and all three must be
        // present. The same colour letter 'g' becomes the class "green" on the bar but "g" on the
        // badge.
        MenuItem item("Update", "", [] { return std::string("1.2.0"); });
        item.progress = c.progress;
        item.progress_colour = 'g';
        item.badge = "READY";
        item.badge_colour = 'g';
        m.menu.open(one_row(item));
        auto* fill = with_class(m.element("r0"), "pfill");
        ASSERT_TRUE(fill);
        EXPECT_EQ(fill->attribute("style"), c.width);
        EXPECT_EQ(fill->is_class_set("full"), c.full);
        EXPECT_TRUE(with_class(m.element("r0"), "pbar")->is_class_set("green"));
        EXPECT_TRUE(with_class(m.element("r0"), "pbar")->is_class_set("short"));
        EXPECT_TRUE(with_class(m.element("r0"), "rbadge")->is_class_set("g"));
        EXPECT_TRUE(with_class(m.element("r0"), "pvalue"));
    }
    // Widths are shares of slider_max, 200. Level 150 with its mark at 100 splits in two: 100 /
    // 200 = 50% up to the mark, then 50 / 200 = 25% starting at 50%. Level 250 is held at 200, so
    // the second part is 50% wide. With a mark of -1 there is one fill, 150 / 200 = 75%, and level
    // -5 is held at 0.
    struct Slider {
        int level, mark;
        const char* first;
        const char* over;  // "" none
        bool full;
    } sliders[] = {
        {150, 100, "width: 50%;", "left: 50%; width: 25%;", false},
        {250, 100, "width: 50%;", "left: 50%; width: 50%;", true},
        {150, -1, "width: 75%;", "", false},
        {-5, -1, "width: 0%;", "", false},
    };
    for (auto& c : sliders) {
        StartedMenu m;
        MenuItem item("Volume", "", [] { return std::string("75%"); }, [](int) {});
        item.slider_max = 200;
        item.slider_mark = c.mark;
        int level = c.level;
        // The getter keeps its own copy of the level, because the local variable is destroyed
        // before the menu that holds the getter.
        item.slider_level = [level] { return level; };
        m.menu.open(one_row(item));
        auto fills = all_with_class(m.element("r0"), "pfill");
        // An empty string begins with its terminating zero, so *c.over is false exactly for the
        // cases that expect no second fill.
        ASSERT_EQ(fills.size(), *c.over ? 2u : 1u) << c.level;
        EXPECT_EQ(fills[0]->attribute("style"), c.first);
        if (*c.over) {
            EXPECT_TRUE(fills[1]->is_class_set("over"));
            EXPECT_EQ(fills[1]->attribute("style"), c.over);
            EXPECT_EQ(fills[1]->is_class_set("full"), c.full);
            // When a slider is split at its mark, the part beyond the mark is the one that shows
            // "full"; the first part stays without it even at the maximum.
            EXPECT_FALSE(fills[0]->is_class_set("full"));
        } else {
            EXPECT_EQ(fills[0]->is_class_set("full"), c.full);
        }
        EXPECT_TRUE(with_class(m.element("r0"), "svalue"));
        EXPECT_TRUE(with_class(m.element("r0"), "back"));
    }
}

TEST(PageRender, FlagsEyesAndPictures) {
    StartedMenu m;
    MenuItem known("Alice's game", "");
    known.flag = "au";
    known.watchers = 3;
    MenuItem unknown("Bob's game", "");
    // A flag code with no picture must leave the element out, so the row shows no empty sprite.
    unknown.flag = "zz";
    MenuItem save("Saved game", "");
    save.tall = true;
    // After C++ unescaping the path holds two real double quotes and one backslash, characters
    // that would break an attribute pasted unescaped into markup.
    save.picture = "/saves/a \"quoted\" name\\1.png";
    save.detail = "Stage 4 <quick>";
    MenuItem empty_save("Empty", "");
    empty_save.tall = true;
    m.menu.open(MenuPage("T", "", {known, unknown, save, empty_save}));
    auto* flag = with_class(m.element("r0"), "flag");
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->attribute("sprite"), "flag-au");
    EXPECT_TRUE(with_class(m.element("r0"), "eye"));
    EXPECT_NE(m.inner("r0").find("3"), std::string::npos);
    EXPECT_FALSE(with_class(m.element("r1"), "flag"));
    EXPECT_FALSE(with_class(m.element("r1"), "eye"));
    // The path reaches the file interface as written: quotes and backslashes are the file's.
    auto* thumb = with_class(m.element("r2"), "thumb");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->attribute("src"), "/saves/a \"quoted\" name\\1.png");
    // The label and the detail follow each other as plain text. Had the detail been parsed as
    // markup, <quick> would have become an element and dropped out of this text.
    EXPECT_EQ(m.inner("r2"), "Saved gameStage 4 <quick>");
    // A tall row without a picture still gets an element in its place, marked by the class "none".
    EXPECT_TRUE(with_class(m.element("r3"), "none"));
}

TEST(PageRender, HoverAndKeysMoveOnlyClassesAndTheNote) {
    StartedMenu m;
    std::vector<MenuItem> rows;
    // Row 3 alone has a help text, so the note has to change on reaching it; row 5 becomes an info
    // row below and has to be stepped over.
    for (int i = 0; i < 17; ++i) rows.emplace_back("row " + std::to_string(i), i == 3 ? "help of 3" : "");
    rows[5].info = true;
    m.menu.open(MenuPage("T", "the page's note", rows));
    EXPECT_EQ(m.inner("note"), "the page's note");
    // The count is taken once the page is open and compared after all the moves: a selection that
    // wrote rows again would raise it.
    uint64_t written = m.menu.rows_written;
    m.menu.handle_event(key(SDL_SCANCODE_DOWN));
    m.menu.handle_event(key(SDL_SCANCODE_DOWN));
    m.menu.handle_event(key(SDL_SCANCODE_DOWN));
    EXPECT_EQ(m.menu.cursor, 3);
    EXPECT_EQ(m.inner("note"), "help of 3");
    EXPECT_TRUE(m.element("r3")->is_class_set("selected"));
    EXPECT_FALSE(m.element("r0")->is_class_set("selected"));
    // From row 3 the first step goes to 4 and the second to 6, as row 5 cannot be selected.
    m.menu.move_selection(1);
    m.menu.move_selection(1);
    EXPECT_EQ(m.menu.cursor, 6);  // past the info row
    m.menu.select_row(5);          // an info row: nothing
    EXPECT_EQ(m.menu.cursor, 6);
    // The six steps up visit 4, 3, 2, 1 and 0, then go round the top to 16. Row 5 is passed over
    // in this direction too.
    m.menu.move_selection(-1);
    m.menu.move_selection(-1);
    m.menu.move_selection(-1);
    m.menu.move_selection(-1);
    m.menu.move_selection(-1);
    m.menu.move_selection(-1);
    EXPECT_EQ(m.menu.cursor, 16);  // wrapped
    EXPECT_EQ(m.menu.rows_written, written);
    // The last row is scrolled into view.
    auto* rows_box = m.element("rows");
    auto* last = m.element("r16");
    // The bottom edge of the row must lie within the visible part of the box; half a pixel is
    // allowed for fractional layout.
    EXPECT_GE(rows_box->scroll_top() + rows_box->client_height(), last->offset_top() + last->offset_height() - 0.5f);
    // One step down from the last row goes round to row 0, which must bring the box back to its
    // very top.
    m.menu.move_selection(1);
    EXPECT_EQ(rows_box->scroll_top(), 0);
}

TEST(PageRender, ChangeWithWrap) {
    // A list of three choices whose change stops at the ends, and one that wraps by itself.
    int stopping = 2, wrapping = 2;
    auto names = [](int v) { return std::string(1, char('A' + v)); };
    // At an end the clamp leaves the value, and so the text, as it was. That is the case in which
    // change_with_wrap has to go to the other end.
    MenuItem stops("Stops", "", [&] { return names(stopping); }, [&](int s) { stopping = std::clamp(stopping + s, 0, 2); });
    // Adding 3 before the remainder keeps it from going negative: a step of -1 from 0 gives (0 - 1
    // + 3) % 3 = 2.
    MenuItem wraps("Wraps", "", [&] { return names(wrapping); }, [&](int s) { wrapping = (wrapping + s + 3) % 3; });
    StartedMenu m;
    m.menu.open(MenuPage("T", "", {stops, wraps}));
    // The row's own change keeps 2 at 2, so the menu carries on to the first choice, 0. The next
    // call goes from 0 back to 2 in the same way, and the third is a plain step to 1.
    m.menu.change_with_wrap(1);
    EXPECT_EQ(stopping, 0);
    m.menu.change_with_wrap(-1);
    EXPECT_EQ(stopping, 2);
    m.menu.change_with_wrap(-1);
    EXPECT_EQ(stopping, 1);
    m.menu.select_row(1);
    // This row goes round by its own change, (2 + 1 + 3) % 3 = 0, and the menu must not add a
    // second move to it.
    m.menu.change_with_wrap(1);
    EXPECT_EQ(wrapping, 0);
    // Two equal texts in a list that says it goes round: a click is one step, never undone.
    int twin = 0;
    // Choices 0 and 1 both read "A", so a step between them looks like a list that has stopped.
    // The wraps flag set below tells the two apart.
    MenuItem twins("Twins", "", [&] { return std::string(twin < 2 ? "A" : "B"); }, [&](int s) { twin = (twin + s + 3) % 3; });
    twins.wraps = true;
    m.menu.replace(MenuPage("T", "", {stops, wraps, twins}));
    m.menu.select_row(2);
    m.menu.change_with_wrap(1);
    EXPECT_EQ(twin, 1);
    // From 1 the two steps back go to 0 and then to (0 - 1 + 3) % 3 = 2; the first of them leaves
    // the text unchanged and must still count.
    m.menu.change_with_wrap(-1);
    m.menu.change_with_wrap(-1);
    EXPECT_EQ(twin, 2);
    m.menu.replace(MenuPage("T", "", {stops, wraps}));
    // Keys and pads do not wrap: only the row's own change decides.
    m.menu.select_row(0);
    // The value is set behind the menu's back to put the row at its end, where a step to the right
    // has nowhere to go.
    stopping = 2;
    m.menu.handle_event(key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(stopping, 2);
    m.menu.handle_event(key(SDL_SCANCODE_RETURN));  // no activate: a step of +1
    EXPECT_EQ(stopping, 2);
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_DPAD_LEFT));
    EXPECT_EQ(stopping, 1);
    // Value 1 reads "B", so finding that letter proves the row was written again after the pad's
    // step.
    EXPECT_NE(m.inner("r0").find("B"), std::string::npos);  // drawn again with the new value
}

TEST(PageRender, RemoveCallsTheRowsRemove) {
    StartedMenu m;
    int removed = 0;
    MenuItem item("Beat", "", [] { return std::string("Z"); });
    // The count ends at 2, one for the Delete key and one for the pad's Y button. The third press
    // lands on the row without a remove and must not reach this function.
    item.remove = [&] { ++removed; };
    m.menu.open(MenuPage("T", "", {item, MenuItem("plain", "")}));
    m.menu.handle_event(key(SDL_SCANCODE_DELETE));
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_Y));
    m.menu.select_row(1);
    m.menu.handle_event(key(SDL_SCANCODE_DELETE));  // no remove: nothing
    EXPECT_EQ(removed, 2);
}

TEST(PageRender, SideBoxWinsOverTheQrCodeAndItsEffectsStay) {
    StartedMenu m;
    MenuPage page("Room", "", {MenuItem("a", ""), MenuItem("b", "")});
    // The page has both a QR text and a side function, so the checks below show which one is
    // drawn.
    page.qr = "ROOM42";
    int fx_calls = 0;
    page.side = [](int row) { return "<span>side " + std::to_string(row) + "</span>"; };
    page.side_fx = [&](int) { return ++fx_calls, std::string("<div class=\"rping\"></div>"); };
    m.menu.open(page);
    // The tags are gone from the result: inner gives the text of the element, not the markup the
    // side function returned.
    EXPECT_EQ(m.inner("sb"), "side 0");
    ASSERT_TRUE(m.element("sf"));
    // The address of the first child is kept to compare later. If the layer were written again its
    // children would be new elements, and any running animation would start over.
    doc::Element* fx = m.element("sf")->child(0);
    uint64_t calls = m.menu.inner_rml_calls;
    m.menu.select_row(1);
    EXPECT_EQ(m.inner("sb"), "side 1");
    EXPECT_EQ(m.element("sf")->child(0), fx);            // the effects layer is left alone
    EXPECT_EQ(m.menu.inner_rml_calls, calls + 2);         // sb and the note
    EXPECT_FALSE(with_class(m.element("qrbox"), "qrrow"));
    // With the side function removed, the same page falls back to its QR code.
    page.side = nullptr;
    m.menu.replace(page);
    EXPECT_TRUE(with_class(m.element("qrbox"), "qrrow"));
}

// ---- The mouse ----------------------------------------------------------------------------------------

TEST(PageMouse, HoverSelectsAndAClickActsOrSteps) {
    StartedMenu m;
    int act = 0, value = 0;
    // After the label and the help text, the item takes a function for its value, one for a step
    // of change and one for activation; null leaves that part out.
    MenuItem action("Action", "", nullptr, nullptr, [&] { ++act; });
    MenuItem choice("Choice", "", [&] { return std::to_string(value); }, [&](int s) { value = std::clamp(value + s, 0, 3); });
    MenuItem info("Info", "", [] { return std::string("x"); });
    info.info = true;
    m.menu.open(MenuPage("T", "", {action, choice, info}));
    m.point_at(m.element("r1"));
    EXPECT_EQ(m.menu.cursor, 1);  // hover selects
    m.point_at(m.element("r2"));
    EXPECT_EQ(m.menu.cursor, 1);  // not an info row
    // The pointer is still over the info row while row 1 stays selected. The click must act on
    // neither of them: the cursor and the value both stay.
    m.click();
    EXPECT_EQ(m.menu.cursor, 1);
    EXPECT_EQ(value, 0);
    m.point_at(with_class(m.element("r1"), "label"));
    m.click();
    EXPECT_EQ(value, 1);  // the label steps by +1
    // The first click goes from 1 to 0, and the second finds the clamp holding 0 and goes round to
    // 3. The arrow is looked up again for the second click, as a change of value redraws the row
    // and can replace its elements.
    m.point_at(with_class(m.element("r1"), "back"));
    m.click();
    m.point_at(with_class(m.element("r1"), "back"));
    m.click();
    EXPECT_EQ(value, 3);  // the left arrow wraps from the first choice to the last
    // Moving onto the row selects it, and the click then runs its activation exactly once.
    m.point_at(m.element("r0"));
    m.click();
    EXPECT_EQ(act, 1);
    EXPECT_EQ(m.menu.cursor, 0);
}

TEST(PageMouse, SliderFollowsAPressAndADrag) {
    StartedMenu m;
    int level = 100;
    MenuItem volume("Volume", "", [&] { return std::to_string(level / 2) + "%"; }, [&](int s) { level += s; });
    volume.slider_max = 200;
    volume.slider_level = [&] { return level; };
    volume.set_slider = [&](int v) { level = v; };
    m.menu.open(MenuPage("T", "", {MenuItem("other", ""), volume}));
    // The bar is looked up on every use because a change of level redraws the row, after which an
    // old pointer could be stale.
    auto bar = [&] { return with_class(m.element("r1"), "slider"); };
    // Positions and widths exist only after layout, so the context is updated before the bar is
    // measured.
    m.menu.ui.context->update(0);
    // 220dp and its two 1dp borders: the level is the share of the border box.
    ASSERT_NEAR(bar()->offset_width(), 222, 0.5);
    // Pointer offsets whose share of 222 rounds the same wherever the bar's fractional left edge falls.
    auto at = [&](int k) {
        m.menu.ui.context->update(0);
        // The left edge is cut to a whole pixel, so the pointer's true offset lies between k - 1
        // and k. The height is halved to aim at the middle of the bar.
        return std::pair<int, int>(int(bar()->absolute_left()) + k, int(bar()->absolute_top() + bar()->offset_height() / 2));
    };
    // With offset 56 the share is between 55 / 222 and 56 / 222, which on a scale of 200 is 49.5
    // to 50.5, so 50. Offset 167 gives 149.5 to 150.5, so 150, and 106 gives 94.6 to 95.5, just
    // under the next step, so 95.
    struct Case {
        int k, level;
    } presses[] = {{56, 50}, {167, 150}, {106, 95}};
    for (auto& c : presses) {
        auto [x, y] = at(c.k);
        m.menu.ui.context->process_mouse_move(x, y);
        m.buttons = SDL_BUTTON_LMASK;
        m.menu.ui.context->process_mouse_button_down(0);
        m.menu.ui.context->process_mouse_button_up(0);
        m.buttons = 0;
        EXPECT_EQ(level, c.level) << c.k;
    }
    // Moving without the button held changes nothing; dragging with it follows the pointer.
    auto [x0, y0] = at(56);
    m.menu.ui.context->process_mouse_move(x0, y0);
    EXPECT_EQ(level, 95);
    // No button event is sent for the drag: the held-button mask alone makes the following moves
    // change the level.
    m.buttons = SDL_BUTTON_LMASK;
    auto [x1, y1] = at(167);
    m.menu.ui.context->process_mouse_move(x1, y1);
    EXPECT_EQ(level, 150);
    auto [x2, y2] = at(56);
    m.menu.ui.context->process_mouse_move(x2, y2);
    EXPECT_EQ(level, 50);
    EXPECT_EQ(m.menu.cursor, 1);
}

TEST(PageMouse, EventsThroughHandleEventReachTheDocument) {
    StartedMenu m;
    int act = 0;
    m.menu.open(MenuPage("T", "", {MenuItem("a", ""), MenuItem("b", "", nullptr, nullptr, [&] { ++act; })}));
    // The document has to be laid out first, or the coordinates read from the row would not be its
    // real place.
    m.menu.ui.context->update(0);
    auto* r1 = m.element("r1");
    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    // The offsets put the pointer a little inside the row, away from its edges.
    move.motion.x = int(r1->absolute_left() + 20);
    move.motion.y = int(r1->absolute_top() + 10);
    EXPECT_TRUE(m.menu.handle_event(move));
    EXPECT_TRUE(m.menu.mouse_used);
    EXPECT_EQ(m.menu.cursor, 1);
    EXPECT_TRUE(m.menu.handle_event(mouse_button(SDL_BUTTON_LEFT, true)));
    EXPECT_TRUE(m.menu.handle_event(mouse_button(SDL_BUTTON_LEFT, false)));
    EXPECT_EQ(act, 1);
    // The menu has a single page open, so going back from it closes the menu.
    EXPECT_TRUE(m.menu.handle_event(mouse_button(SDL_BUTTON_RIGHT, true)));  // right: back
    EXPECT_FALSE(m.menu.menu_open);
}

}  // namespace
