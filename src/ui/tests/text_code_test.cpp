// Text pages, code pages with their on-screen keyboard, and the QR code.
#include "menu_fixture.hpp"

#include <qrcodegen.hpp>

using namespace ui;
using namespace ui::test;

namespace {

MenuPage text_page(std::shared_ptr<TextInput> input) {
    MenuPage p("What happened?", "Type it here.", {});
    p.text = std::move(input);
    return p;
}

std::shared_ptr<TextInput> box(size_t max, bool multi, std::string allowed = "", std::string typed = "") {
    auto t = std::make_shared<TextInput>();
    t->max_bytes = max;
    t->multi_line = multi;
    t->allowed = std::move(allowed);
    t->typed = std::move(typed);
    return t;
}

TEST(TextPage, TypingKeepsWhatTheBoxTakes) {
    struct Case {
        std::shared_ptr<TextInput> input;
        std::string typed, want;
    } cases[] = {
        {box(100, false), "two\r\nwords", "twowords"},
        {box(100, true), "two\r\nwords", "two\nwords"},
        {box(4, false, "", "abc"), "\xC3\xA9z", "abc"},  // the two-byte character and all after it
        {box(4, false, "", "abc"), "d", "abcd"},
        {box(100, false, "0123456789"), "1a2\t3", "123"},
        {box(100, false), "a\tb", "a b"},
        {box(100, false, "0123456789"), "\xC3\xA9", ""},
        {box(100, false), "x\xE2\x82", "x\xE2\x82"},  // cut short at the end: taken as far as it goes
    };
    for (auto& c : cases) {
        StartedMenu m;
        m.menu.open(text_page(c.input));
        m.menu.type_text(c.typed);
        EXPECT_EQ(c.input->typed, c.want) << c.typed;
    }
}

TEST(TextPage, BoxMarkupEventsAndTextInput) {
    StartedMenu m;
    auto input = box(200, true);
    std::vector<std::string> done;
    input->done = [&](const std::string& t) { done.push_back(t); };
    m.menu.open(MenuPage("Top", "", {MenuItem("a", "")}));
    m.menu.push(text_page(input));
    EXPECT_TRUE(m.menu.text_input_on);
    EXPECT_TRUE(m.menu.handle_event(text_event("<b>&")));
    EXPECT_EQ(m.inner("textbox"), "<b>&|");  // shown as typed, not read as markup
    EXPECT_TRUE(m.element("textbox")->is_class_set("multi"));
    EXPECT_EQ(m.inner("note"), "Type it here.");
    m.menu.handle_event(key(SDL_SCANCODE_RETURN, false, KMOD_LSHIFT));
    m.menu.handle_event(text_event("\xE2\x82\xAC"));
    EXPECT_EQ(input->typed, "<b>&\n\xE2\x82\xAC");
    m.menu.handle_event(key(SDL_SCANCODE_BACKSPACE, true));  // the whole three-byte character
    EXPECT_EQ(input->typed, "<b>&\n");
    m.menu.handle_event(key(SDL_SCANCODE_RETURN));
    m.menu.handle_event(key(SDL_SCANCODE_RETURN, true));
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_START));
    EXPECT_EQ(done, (std::vector<std::string>{"<b>&\n", "<b>&\n"}));
    EXPECT_TRUE(m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_X)));
    EXPECT_TRUE(m.menu.handle_event(key(SDL_SCANCODE_DOWN)));  // taken, does nothing
    m.menu.handle_event(key(SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(m.menu.top().title, "Top");
    EXPECT_FALSE(m.menu.text_input_on);
    m.menu.push(text_page(input));
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_GUIDE));
    EXPECT_FALSE(m.menu.menu_open);
    EXPECT_FALSE(m.menu.text_input_on);
}

std::shared_ptr<CodeInput> code(size_t slots, std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789") {
    auto c = std::make_shared<CodeInput>();
    c->alphabet = std::move(alphabet);
    c->slots = slots;
    c->minimum = slots;
    c->action = "JOIN";
    return c;
}

MenuPage code_page(std::shared_ptr<CodeInput> input) {
    MenuPage p("Join by code", "The host's code.", {});
    p.code = std::move(input);
    return p;
}

TEST(CodePage, SlotsKeysAndTyping) {
    StartedMenu m;
    auto c = code(6);
    m.menu.open(code_page(c));
    m.menu.type_code("ab0");
    EXPECT_EQ(c->entered, "AB");
    auto* slots = m.element("codebox");
    ASSERT_EQ(slots->child_count(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(slots->child(i)->is_class_set("cur"), i == 2) << i;
    EXPECT_EQ(slots->child(0)->inner_text(), "A");
    EXPECT_EQ(slots->child(3)->inner_text(), "\xC2\xA0");
    EXPECT_FALSE(m.element("k33")->is_class_set("ready"));
    EXPECT_EQ(m.inner("k32"), "DELETE");
    EXPECT_EQ(m.inner("k33"), "JOIN");
    // Keys through the keyboard: letters, digits, keypad digits, minus, Delete.
    for (SDL_Event e : {key(SDL_SCANCODE_C), key(SDL_SCANCODE_2), key(SDL_SCANCODE_KP_3), key(SDL_SCANCODE_MINUS),
                        key(SDL_SCANCODE_Z), key(SDL_SCANCODE_Y)})
        EXPECT_TRUE(m.menu.handle_event(e));
    EXPECT_EQ(c->entered, "ABC23Z");  // '-' is not in the alphabet, and the code is full
    EXPECT_EQ(c->key_cursor, 33);       // full: the ready key is lit
    EXPECT_TRUE(m.element("k33")->is_class_set("ready"));
    EXPECT_TRUE(m.element("k33")->is_class_set("sel"));
    slots = m.element("codebox");
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(slots->child(i)->is_class_set("cur"));
    m.menu.handle_event(key(SDL_SCANCODE_BACKSPACE, true));
    EXPECT_EQ(c->entered, "ABC23");
    m.menu.handle_event(key(SDL_SCANCODE_DELETE));
    EXPECT_EQ(c->entered, "");
    m.menu.press_key(32);  // DELETE on an empty code: only redraws
    EXPECT_EQ(c->entered, "");

    auto dashes = code(4, "AB-_. ");
    m.menu.open(code_page(dashes));
    for (SDL_Event e : {key(SDL_SCANCODE_MINUS, false, KMOD_LSHIFT), key(SDL_SCANCODE_KP_MINUS), key(SDL_SCANCODE_PERIOD),
                        key(SDL_SCANCODE_SPACE)})
        m.menu.handle_event(e);
    EXPECT_EQ(dashes->entered, "_-. ");
    EXPECT_EQ(m.inner("k5"), "SPACE");
}

TEST(CodePage, MoveKeyCursorAroundTheKeyboard) {
    StartedMenu m;
    auto c = code(6);  // 32 keys: four full rows, then DELETE (32) and JOIN (33)
    m.menu.open(code_page(c));
    struct Case {
        int from, dx, dy, to;
    } cases[] = {
        {29, 0, 1, 33},  // down from row 3, column 5: the ready key
        {33, 0, 1, 4},   // down again: the top row, column 4
        {32, -1, 0, 33},  // left from DELETE wraps to the ready key
        {33, 1, 0, 32},
        {0, -1, 0, 7},   // a row wraps
        {0, 0, -1, 32},  // up from the top row: the bottom row
        {5, 0, -1, 33},
        {32, 0, -1, 24},
    };
    for (auto& k : cases) {
        c->key_cursor = k.from;
        m.menu.move_key_cursor(k.dx, k.dy);
        EXPECT_EQ(c->key_cursor, k.to) << k.from << " by " << k.dx << "," << k.dy;
    }
    auto shorter = code(4, "ABCDEFGHIJ");  // a short second row of two keys
    m.menu.open(code_page(shorter));
    shorter->key_cursor = 7;
    m.menu.move_key_cursor(0, 1);
    EXPECT_EQ(shorter->key_cursor, 9);  // the short row's last key
    m.menu.move_key_cursor(0, 1);
    EXPECT_EQ(shorter->key_cursor, 10);  // from its column 1: DELETE
}

TEST(CodePage, ReadyKeySubmitsOnlyAFullEnoughCode) {
    StartedMenu m;
    auto c = code(6);
    c->minimum = 4;
    std::vector<std::string> sent;
    c->submit = [&](const std::string& s) {
        sent.push_back(s);
        m.menu.replace(MenuPage("Joining", "", {MenuItem("x", "")}));  // the page goes while its input runs
    };
    m.menu.open(code_page(c));
    m.menu.type_code("ABC");
    m.menu.handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_TRUE(sent.empty());
    m.menu.type_code("D");
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_START));
    EXPECT_EQ(sent, std::vector<std::string>{"ABCD"});
    EXPECT_EQ(m.menu.top().title, "Joining");
}

TEST(CodePage, PadsAndTheMouseOnTheKeys) {
    StartedMenu m;
    auto c = code(6);
    m.menu.open(code_page(c));
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
    m.menu.handle_event(pad_axis(SDL_CONTROLLER_AXIS_LEFTY, 30000));
    m.menu.handle_event(pad_axis(SDL_CONTROLLER_AXIS_LEFTY, 31000));  // held: one step
    EXPECT_EQ(c->key_cursor, 9);
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_A));
    EXPECT_EQ(c->entered, "K");
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_Y));
    EXPECT_EQ(c->entered, "");
    // A click presses the key under it; hovering lights a key only after the mouse moved.
    m.menu.ui.context->update(0);
    m.menu.mouse_used = false;
    m.point_at(m.element("k5"));
    EXPECT_EQ(c->key_cursor, 32);  // resting pointer after the pad: the lit key stays
    m.click();
    EXPECT_EQ(c->entered, "F");
    EXPECT_EQ(c->key_cursor, 5);
    m.menu.mouse_used = true;
    m.point_at(m.element("k6"));
    EXPECT_EQ(c->key_cursor, 6);
    m.menu.handle_event(pad_button(SDL_CONTROLLER_BUTTON_B));
    EXPECT_FALSE(m.menu.menu_open);
}

TEST(QrCode, BesideTheRowsWithItsQuietZone) {
    struct Case {
        std::string text;
    } cases[] = {{"ROOM42"}, {std::string(300, 'a') + "/login/device"}, {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"}};
    for (auto& c : cases) {
        StartedMenu m;
        MenuPage p("Log in", "", {MenuItem("a", "")});
        p.qr = c.text;
        m.menu.open(p);
        int size = qrcodegen::QrCode::encodeText(c.text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM).getSize();
        auto* qr = m.element("qrbox");
        ASSERT_EQ(qr->child_count(), size + 4);
        EXPECT_EQ(qr->child(0)->child_count(), size + 4);
        EXPECT_TRUE(qr->child(1)->child(1)->is_class_set("ql"));  // the quiet zone
        EXPECT_TRUE(qr->child(2)->child(2)->is_class_set("qm"));  // the finder's corner
    }
    // Past a QR code's capacity: no code, one log line, and the menu goes on.
    StartedMenu m;
    MenuPage p("Log in", "", {MenuItem("a", "")});
    p.qr = std::string(3000, 'x');
    testing::internal::CaptureStdout();
    m.menu.open(p);
    m.menu.refresh_page();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.element("qrbox")->child_count(), 0);
    EXPECT_EQ(out, "quarrend: a QR code can't hold 3000 bytes: none drawn\n");
}

}  // namespace
