/*
 * Builds a working menu whose rows read and change the fields of a TestStack, so that input can be
 * tried without a game. open_test_stack opens the root page and may push one more page on it; the
 * rows push the same pages when activated. The callbacks hold the TestStack by reference, so it
 * must stay in place as long as any page made here is in use. Their effects land in its fields,
 * its notices or the menu itself, and test_stack_state turns part of that into one line of text.
 */
#include "ui/test_stack.hpp"

#include "ui/test_page.hpp"

#include <algorithm>

namespace ui {

namespace {

const char* const kShapes[] = {"4:3 (ARCADE)", "16:9 (WIDE)", "STRETCHED"};
const char* const kScales[] = {"1x", "2x", "3x", "4x"};

MenuPage text_page(TestStack& s) {
    auto input = std::make_shared<TextInput>();
    input->max_bytes = 400;
    input->multi_line = true;
    // The text is copied before back() leaves the page, so nothing here reads typed afterwards.
    input->done = [&s](const std::string& typed) {
        s.typed = typed;
        post_notice(s.notices, "TEXT TAKEN", 3);
        s.menu.back();
    };
    MenuPage p("What happened?", "Type it here: Shift+Enter for a new line, Enter when done.", {});
    p.text = input;
    return p;
}

MenuPage code_page(TestStack& s) {
    auto input = std::make_shared<CodeInput>();
    // I, O, 0 and 1 are left out, since they are easily mistaken for each other.
    input->alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // The slots and the minimum are both six, so a code with an empty slot is below the minimum.
    input->slots = 6;
    input->minimum = 6;
    input->action = "JOIN";
    input->submit = [&s](const std::string& code) {
        s.code = code;
        post_notice(s.notices, "JOINING " + code, 5);
        s.menu.back();
    };
    MenuPage p("Join by code", "The code the host's room shows.", {});
    p.code = input;
    return p;
}

// The code stands both in the row and in the QR text, and the two must match.
MenuPage qr_page(TestStack& s) {
    MenuPage p("Log in", "Open the page on your phone and type the code.",
               {MenuItem("Code", "The code to type.", [] { return std::string("WDJB-MJHT"); }, nullptr, nullptr, true),
                MenuItem("Back", "", nullptr, nullptr, [&s] { s.menu.back(); })});
    p.qr = "https://example.invalid/login/device?code=WDJB-MJHT";
    return p;
}

MenuPage room_page(TestStack& s) {
    std::vector<MenuItem> rows;
    for (const char* name : {"ALICE", "BOB", "CAROL"}) rows.emplace_back(name, "", [] { return std::string("READY"); });
    // The fields are set before push_back, which copies the item; a change to ready after that
    // would not reach the row.
    MenuItem ready("READY", "");
    ready.button = true;
    ready.on = true;
    ready.activate = [&s] { post_notice(s.notices, "EVERYONE IS READY", 5); };
    rows.push_back(ready);
    rows.emplace_back("Back", "", nullptr, nullptr, [&s] { s.menu.back(); });
    MenuPage p("Arcade link room", "The ring of linked cabinets.", std::move(rows));
    p.side = [](int) { return test_ring(); };
    // Lies on the ring's link from seat 0 to seat 1: it starts at that seat's centre, 125 and 32,
    // with the same 45 degrees and the length of 131.5 cut to 131. If the seats in test_ring move,
    // these numbers must follow.
    p.side_fx = [](int) {
        return std::string("<div class=\"rfx\" style=\"left: 125dp; top: 32dp; width: 131dp; transform: rotate(45deg);\">"
                           "<div class=\"rping\"><div class=\"rglow2\"></div><div class=\"rglow1\"></div>"
                           "<div class=\"rcore\"></div></div></div>");
    };
    return p;
}

}  // namespace

MenuPage test_root_page(TestStack& s) {
    std::vector<MenuItem> rows;
    rows.emplace_back("Picture shape", "A list that wraps by itself.", [&s] { return std::string(kShapes[s.shape]); },
                      [&s](int step) { s.shape = (s.shape + step + 3) % 3; });
    rows.emplace_back("Render scale", "A list that stops at its ends: a click on an arrow wraps.",
                      [&s] { return std::string(kScales[s.scale]); },
                      [&s](int step) { s.scale = std::clamp(s.scale + step, 0, 3); });
    // The volume is kept as 0 to 200 and shown halved, so 150 reads 75% and one step of 10 moves
    // the text by 5%.
    MenuItem volume("Sound volume", "A slider: drag it, or Left and Right.", [&s] { return std::to_string(s.volume / 2) + "%"; },
                    [&s](int step) { s.volume = std::clamp(s.volume + 10 * step, 0, 200); });
    volume.slider_max = 200;
    // In the slider's own units, so the mark stands where the text reads 50%.
    volume.slider_mark = 100;
    volume.slider_level = [&s] { return s.volume; };
    // Stores the value as given; only the step callback above clamps it.
    volume.set_slider = [&s](int v) { s.volume = v; };
    rows.push_back(volume);
    rows.emplace_back("Network", "", [] { return std::string("on this network"); }, nullptr, nullptr, true);
    MenuItem game("Alice's game", "A listed game: its flag, speed and spectators.", nullptr, nullptr,
                  [&s] { post_notice(s.notices, "CAN'T JOIN: A TEST ROW", 5); });
    game.flag = "au";
    game.ping_ms = 35;
    game.watchers = 2;
    rows.push_back(game);
    MenuItem save("Saved game 3", "A save with its picture's place.");
    save.tall = true;
    save.detail = "Stage 4 - today 10:42";
    rows.push_back(save);
    MenuItem update("Update", "A download: its bar and badge.", [] { return std::string("64%"); });
    update.progress = 64;
    update.progress_colour = 'g';
    update.badge = "READY";
    update.badge_colour = 'g';
    rows.push_back(update);
    // The text, the capture and the clearing must all name the same binding, so the pair 0, 6 has
    // to change in all three.
    rows.emplace_back("Beat", "A binding: Enter waits for a key, Delete clears it.",
                      [&s] { return player_binding_text(s.controls(), 0, 6); });
    // rows.back() is the row just added, so these two lines must come before the next one is
    // appended.
    rows.back().activate = [&s] { start_player_capture(s.menu, s.controls(), 0, 6); };
    rows.back().remove = [&s] { clear_player_binding(s.controls(), 0, 6); };
    // The page is built when the row is activated, so each visit starts with a fresh input object.
    rows.emplace_back("What happened?", "A text page.", nullptr, nullptr, [&s] { s.menu.push(text_page(s)); });
    rows.emplace_back("Join by code", "A code page with its keyboard.", nullptr, nullptr, [&s] { s.menu.push(code_page(s)); });
    rows.emplace_back("Log in", "A page with a QR code.", nullptr, nullptr, [&s] { s.menu.push(qr_page(s)); });
    rows.emplace_back("Arcade link room", "A page with a side box.", nullptr, nullptr, [&s] { s.menu.push(room_page(s)); });
    rows.emplace_back("Overlay parts", "The frame rate, the seats, the watching bar.",
                      [&s] { return std::string(s.overlay_parts ? "ON" : "OFF"); },
                      [&s](int) { show_test_overlay(s, !s.overlay_parts); });
    MenuItem dim("Greyed row", "Dim, still selectable.", [] { return std::string("n/a"); });
    dim.dim = true;
    rows.push_back(dim);
    MenuItem ready("READY", "A button.", nullptr, nullptr, [&s] { post_notice(s.notices, "READY", 3); });
    ready.button = true;
    rows.push_back(ready);
    rows.emplace_back("Resume", "Closes the menu.", nullptr, nullptr, [&s] { s.menu.close(); });
    return MenuPage("", "The test stack: every kind of row.", std::move(rows));
}

// The root page is opened first whatever the name, so back() from a pushed page has somewhere to
// return to. An unknown name returns false but leaves the root page open.
bool open_test_stack(TestStack& s, const std::string& page) {
    s.menu.open(test_root_page(s));
    if (page == "rows") return true;
    if (page == "text") s.menu.push(text_page(s));
    else if (page == "code") s.menu.push(code_page(s));
    else if (page == "qr") s.menu.push(qr_page(s));
    else if (page == "room") s.menu.push(room_page(s));
    else return false;
    return true;
}

// Turning the parts off goes through the same calls with empty values. With no title and no seats,
// show_seats clears net_shown, and the difficulty set below is not drawn because it belongs to the
// head.
void show_test_overlay(TestStack& s, bool on) {
    s.overlay_parts = on;
    s.menu.show_fps(on ? "60 FPS" : "");
    std::vector<SeatLine> seats;
    if (on) {
        // The two seats cover both forms of a line: this one has no status and so shows its delay
        // and bars, the other has a status and shows its progress of 40 instead.
        SeatLine a;
        a.label = "1P";
        a.country = "au";
        a.name = "ALICE";
        a.level = 4;
        a.ping = 12;
        a.kind = 0;
        a.platform = "linux";
        a.mode = "ROLLBACK";
        a.rollback = 1;
        SeatLine b;
        b.label = "2P";
        b.country = "jp";
        b.name = "BOB";
        b.status = "RECEIVING";
        b.progress = 40;
        b.kind = 2;
        b.platform = "windows";
        seats = {a, b};
    }
    SeatListHead head;
    head.spectators = on ? 3 : 0;
    head.difficulty = 2;
    head.status_text = on ? "ALL LINKED" : "";
    head.status_percent = on ? 75 : -1;
    s.menu.show_seats(seats, on ? "TOLVENIX LINK" : "", head);
    s.menu.show_watching_bar(on ? "BOB" : "", "");
}

// A text page reports what was typed, a code page the entered code and its key position, and other
// pages the value of the row under the cursor.
std::string test_stack_state(TestStack& s) {
    Menu& m = s.menu;
    const MenuPage& top = m.top();
    std::string value;
    if (top.text) value = top.text->typed;
    else if (top.code) value = top.code->entered + " key " + std::to_string(top.code->key_cursor);
    else if (size_t(m.cursor) < top.items.size() && top.items[size_t(m.cursor)].value) value = top.items[size_t(m.cursor)].value();
    std::string out = m.menu_open ? "open" : "closed";
    out += " page \"" + top.title + "\" cursor " + std::to_string(m.cursor) + " value \"" + value + "\"";
    out += " wait \"" + (m.key_wait ? m.key_wait_prompt : std::string()) + "\"";
    out += " notice \"" + notice_now(s.notices) + "\"";
    return out;
}

}  // namespace ui
