// The room pages' texts: the link map's markup as tables over a room's view and drawn by the
// document engine against a golden picture; the arcade-link state line, code and Start over real
// rooms on loopback; the network game's seat and status lines over real sessions on loopback.
#include "ui/pages/room_texts.hpp"

#include "net/transport/address.hpp"
#include "net/transport/tests/support/eventually.hpp"
#include "ui/notices.hpp"
#include "ui/pages/net_game.hpp"
#include "ui/pages/tests/page_rows.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace ui;
using namespace ui::test;
using nettest::eventually;

namespace {

// One div of the map: its class attribute, its style attribute (empty when there is none) and its
// text as written in the markup, entities not decoded.
struct Element {
    std::string cls, style, content;
};

// The map's elements inside its container, in order.
std::vector<Element> elements(const std::string& html) {
    const std::string open = "<div class=\"ring\">", close = "</div>";
    // A search that may match at position 0 alone, so it tests that the markup starts with the
    // container's opening tag.
    EXPECT_EQ(html.rfind(open, 0), 0u) << html;
    EXPECT_EQ(html.substr(html.size() - close.size()), close);
    std::vector<Element> out;
    // The content may not hold a less-than sign, so a name left unescaped breaks the match and
    // shows up in the comparison of rest with inside. Static, so the pattern is compiled once.
    static const std::regex one(R"re(<div class="([^"]*)"(?: style="([^"]*)")?>([^<]*)</div>)re");
    // The iterators below refer to this string, so it has to be a named variable that lives as
    // long as the loop.
    const std::string inside = html.substr(open.size(), html.size() - open.size() - close.size());
    std::string rest;
    for (std::sregex_iterator it(inside.begin(), inside.end(), one), end; it != end; ++it) {
        out.push_back({(*it)[1], (*it)[2], (*it)[3]});
        // Matches are joined end to end. A search skips what it can't match, so equality with
        // inside is what proves that nothing was skipped.
        rest += it->str();
    }
    EXPECT_EQ(rest, inside) << "only whole elements, nothing between them";
    return out;
}

// Picks elements by the first word of their class, in the markup's order. The space added to the
// prefix makes it a whole word: "rn" takes "rn" and "rn out", but would not take a longer word
// that begins with rn.
std::vector<Element> of_class(const std::vector<Element>& all, const std::string& prefix) {
    std::vector<Element> out;
    for (const Element& e : all)
        if (e.cls == prefix || e.cls.rfind(prefix + " ", 0) == 0) out.push_back(e);
    return out;
}

// A room of `seats` with the first `taken` taken, every link between them as given.
net::DirectRoomView room_view(int seats, int taken, float delay, float jitter, bool reached = true) {
    net::DirectRoomView v;
    v.seat_count = std::uint8_t(seats);
    // Seat 0 is ours, which is why 1P carries the class "me" in every map made from this view.
    v.our_seat = 0;
    const char* names[4] = {"ana", "ben", "cy", "dee"};
    for (int i = 0; i < taken; ++i) v.seats[i] = {true, true, names[i]};
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            if (a != b && a < taken && b < taken) v.links[a][b] = {reached, delay, jitter};
    return v;
}

// Items: a status row (no seat), then one per seat.
const LinkMapModel kModel{{-1, 0, 1, 2, 3}, 0};

}  // namespace

TEST(LinkMap, ARoomOfTwoInFullWithTheSecondSeatFocused) {
    // Written out whole once: every element's exact form, the highlighted line one dp higher
    // and its label last, above the cabinets.
    const std::string want =
        "<div class=\"ring\">"
        "<div class=\"rl g\" style=\"left: 125.0dp; top: 30.0dp; width: 131.5dp; transform: rotate(45.0deg);\"></div>"
        "<div class=\"rl off thin\" style=\"left: 125.0dp; top: 31.0dp; width: 186.0dp; transform: rotate(90.0deg);\"></div>"
        "<div class=\"rl off thin\" style=\"left: 125.0dp; top: 31.0dp; width: 131.5dp; transform: rotate(135.0deg);\"></div>"
        "<div class=\"rl off thin\" style=\"left: 218.0dp; top: 124.0dp; width: 131.5dp; transform: rotate(135.0deg);\"></div>"
        "<div class=\"rl off thin\" style=\"left: 218.0dp; top: 124.0dp; width: 186.0dp; transform: rotate(180.0deg);\"></div>"
        "<div class=\"rl off thin\" style=\"left: 125.0dp; top: 217.0dp; width: 131.5dp; transform: rotate(-135.0deg);\"></div>"
        "<div class=\"rs me\" style=\"left: 103.0dp; top: 10.0dp;\">1P</div>"
        "<div class=\"rn\" style=\"left: 80.0dp; top: -12.0dp;\">ANA</div>"
        "<div class=\"rs sel\" style=\"left: 196.0dp; top: 103.0dp;\">2P</div>"
        "<div class=\"rn\" style=\"left: 173.0dp; top: 149.0dp;\">BEN</div>"
        "<div class=\"rs out\" style=\"left: 103.0dp; top: 196.0dp;\">3P</div>"
        "<div class=\"rn out\" style=\"left: 80.0dp; top: 242.0dp;\">-</div>"
        "<div class=\"rs out\" style=\"left: 10.0dp; top: 103.0dp;\">4P</div>"
        "<div class=\"rn out\" style=\"left: -13.0dp; top: 149.0dp;\">-</div>"
        "<div class=\"rt\" style=\"left: 143.5dp; top: 69.5dp;\">3.0 ms</div>"
        "</div>";
    // Row 2 selects 2P. Its line to 1P is thick and labelled, while its lines to 3P and 4P stay
    // thin and off because nobody sits there.
    EXPECT_EQ(link_map_markup(kModel, room_view(2, 2, 3, 1), 2), want);
}

TEST(LinkMap, LineColoursByDelayAndJitter) {
    struct Case {
        float delay, jitter;
        bool reached;
        const char* colour;
    };
    // The worse of the two values decides. A delay of 4 ms is yellow with 3 ms of jitter and red
    // with 6; 11 ms is red with no jitter at all; 5 ms with 2 is still green. A negative delay, or
    // a link not reached, is off whatever the other value says.
    const Case cases[] = {
        {3, 1, true, "g"},     {5, 2, true, "g"},   {7, 1, true, "y"},  {4, 3, true, "y"},
        {4, 6, true, "r"},     {11, 0, true, "r"},  {-1, 0, true, "off"}, {3, 1, false, "off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.delay) + " ms, " + std::to_string(c.jitter) + " ms");
        const auto lines = of_class(elements(link_map_markup(kModel, room_view(2, 2, c.delay, c.jitter, c.reached), 0)), "rl");
        ASSERT_EQ(lines.size(), 6u);
        // Seat 1 is the default: its line to seat 2 is highlighted.
        EXPECT_EQ(lines[0].cls, std::string("rl ") + c.colour);
        // An off line between two taken seats is still drawn thick, but it has no label, as there
        // is no delay to show. With two players no other line could have one.
        const bool labelled = c.reached && c.delay >= 0;
        EXPECT_EQ(of_class(elements(link_map_markup(kModel, room_view(2, 2, c.delay, c.jitter, c.reached), 0)), "rt").size(),
                  labelled ? 1u : 0u);
    }
}

TEST(LinkMap, TheSelectedSeatLightsItsLinesAndTheRestAreFaint) {
    // A full room of 4, every link 3 ms: the selected seat's three lines are thick, the other
    // three thin and faint, with a label for each thick line.
    struct Case {
        int focused;
        int seat;  // the seat expected selected
    };
    // Row 3 is seat 2 and row 4 is seat 3. Row 0 has no seat, and rows 9 and -1 lie outside the
    // list, so all three select the default seat without reading past the list.
    const Case cases[] = {{0, 0}, {3, 2}, {4, 3}, {9, 0}, {-1, 0}};  // a row of no seat, and out of range: default
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focused);
        const auto all = elements(link_map_markup(kModel, room_view(4, 4, 3, 1), c.focused));
        const auto lines = of_class(all, "rl");
        int lit = 0;
        for (int p = 0; p < 6; ++p) {
            // The order in which the markup writes its six lines: each seat with the seats after
            // it. Line p is checked against pair p, so this table must change together with the
            // markup.
            static const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
            const bool mine = pairs[p][0] == c.seat || pairs[p][1] == c.seat;
            lit += mine;
            EXPECT_EQ(lines[p].cls, mine ? "rl g" : "rl g thin faint") << p;
        }
        EXPECT_EQ(lit, 3);
        EXPECT_EQ(of_class(all, "rt").size(), 3u);
        const auto cabinets = of_class(all, "rs");
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(cabinets[i].cls, std::string("rs") + (i == 0 ? " me" : "") + (i == c.seat ? " sel" : "")) << i;
    }
}

TEST(LinkMap, NamesAreUpperCasedCutAndEscaped) {
    struct Case {
        std::string name;
        bool taken;
        std::string shown;
    };
    // The cut is at twelve characters, counted in UTF-8 characters and not bytes, and comes before
    // escaping, so twelve signs can grow to 48 bytes of markup. Only ASCII letters are raised: the
    // accented letter stays as it was. Bytes of 0x80 begin no character and would never reach a
    // count of twelve, so a limit of 48 bytes stops them. Double quotes are left alone, since the
    // name is text and not an attribute.
    const Case cases[] = {
        {"fourteen chars", true, "FOURTEEN CHA"},
        {"a<b&c\"d", true, "A&lt;B&amp;C\"D"},
        {"<<<<<<<<<<<<<<", true, "&lt;&lt;&lt;&lt;&lt;&lt;&lt;&lt;&lt;&lt;&lt;&lt;"},  // cut before escaping
        {"caf\xC3\xA9 au lait!", true, "CAF\xC3\xA9 AU LAIT"},  // twelve characters, the accent whole
        {std::string(60, '\x80'), true, std::string(48, '\x80')},  // no character begins: 48 bytes at most
        {"anyone", false, "(FREE)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::DirectRoomView v = room_view(3, 1, 3, 1);
        // Replaces the second seat of a room of three. When the seat isn't taken, its stored name
        // is ignored and (FREE) is shown; the fourth seat is outside the room and gets the class
        // "out".
        v.seats[1] = {c.taken, false, c.name};
        const auto names = of_class(elements(link_map_markup(kModel, v, 0)), "rn");
        ASSERT_EQ(names.size(), 4u);
        EXPECT_EQ(names[1].content, c.shown);
        EXPECT_EQ(names[1].cls, "rn");
        EXPECT_EQ(names[3].cls, "rn out");
    }
    // Without a room the result is fully empty, without even the container.
    EXPECT_EQ(link_map_html(kModel, nullptr, 0), "");
}

TEST(LinkMap, DrawnBesideTheRoomPage) {
    // Names holding markup characters draw as text: the document keeps them whole.
    net::DirectRoomView v = room_view(3, 3, 3, 1);
    v.seats[1].name = "<b>&co";
    v.seats[2].name = "say \"hi\"";
    // Three different colours in one picture: 1P to 2P green, 1P to 3P yellow for its 7 ms, 2P to
    // 3P red for its jitter of 6 ms. Both directions are set to keep the view symmetrical.
    v.links[0][2] = v.links[2][0] = {true, 7, 1};
    v.links[1][2] = v.links[2][1] = {true, 4, 6};
    StartedMenu m;
    MenuPage page("Arcade link room", "", {MenuItem("Status", "", [] { return std::string("Playing"); }, {}, {}, true),
                                           MenuItem("Seat 1", ""), MenuItem("Seat 2", ""), MenuItem("Seat 3", ""),
                                           MenuItem("Seat 4", "")});
    // The view is captured by copy, so the page doesn't depend on the local variable. The argument
    // is the selected row, which the model turns into a seat.
    page.side = [v](int row) { return link_map_markup(kModel, v, row); };
    m.menu.open(std::move(page));
    // Row 3 is 3P, so the yellow and the red line are lit and the green one is faint.
    m.menu.select_row(3);
    // Brings the document up to date after the new page and selection, before its elements are
    // read below.
    m.menu.ui.context->update(0);
    std::vector<std::string> texts;
    // A std::function, because the lambda calls itself by name. It visits parents before children
    // and siblings in order, so the names come out in seat order.
    std::function<void(doc::Element*)> walk = [&](doc::Element* e) {
        for (auto& c : e->children()) {
            if (c->is_class_set("rn")) texts.push_back(c->inner_text());
            walk(c.get());
        }
    };
    walk(m.element("sb"));
    // The text read back is decoded: the entities have become the characters again and no element
    // was made from the name's b tag. The dash is the fourth seat, outside this room of three.
    EXPECT_EQ(texts, (std::vector<std::string>{"ANA", "<B>&CO", "SAY \"HI\"", "-"}));
    expect_page_like_golden(m, "link_map");
}

namespace {

// A room that prints nothing. All the rooms in the test are made with the same number.
struct Room {
    net::DirectRoom room{0x4142, [](const std::string&) {}};
};

// The address is 127.0.0.1. The port is read from the room, so the room must be opened or hosting
// before this is called.
net::Address at(const net::DirectRoom& r) { return {0x7F000001u, r.port(), false}; }

}  // namespace

TEST(LinkRoomTexts, StateLinesCodeAndStartOverRealRooms) {
    net::confine_to_loopback();
    // The two values of the same flag. While it is set, the going-to-the-lobby text hides the
    // room's own state.
    std::atomic<bool> idle{false}, busy{true};
    EXPECT_EQ(link_room_state_text(nullptr, idle), "Left");

    Room host, joiner, lonely;
    ASSERT_TRUE(host.room.host("Ana", 2, 0));
    EXPECT_EQ(link_room_state_text(&host.room, busy), "Going to the lobby...");
    // The reasons come in a fixed order: first the host's own readiness, then an empty seat, and
    // then, once the seat is filled, the other player's readiness.
    EXPECT_EQ(link_room_state_text(&host.room, idle), "Ana isn't ready");
    host.room.set_ready(true);
    EXPECT_EQ(link_room_state_text(&host.room, idle), "seat 2 is empty");

    // Nobody answers at the port of a room that only opened: no seat yet.
    ASSERT_TRUE(lonely.room.open(0));
    net::DirectRoom nobody(0x4142, [](const std::string&) {});
    ASSERT_TRUE(nobody.join(at(lonely.room), "Cy"));
    EXPECT_EQ(link_room_state_text(&nobody, idle), "Joining...");

    ASSERT_TRUE(joiner.room.join(at(host.room), "Ben"));
    // The join goes over real sockets, so the text is polled until it arrives; comparing once
    // would depend on timing.
    ASSERT_TRUE(eventually([&] { return link_room_state_text(&joiner.room, idle) == "Not ready"; }))
        << link_room_state_text(&joiner.room, idle);

    // Start refused: the reason posted in upper case for 5 s.
    NoticeBoard notices;
    // A clock in nanoseconds moved by hand, so the test doesn't have to wait. The notice is posted
    // at 1 s, still there 4.9 s later and gone after 5.1 s, which brackets its five seconds.
    std::int64_t now = 1'000'000'000;
    notices.clock = [&] { return now; };
    // The host has to have seen Ben take the seat before Start is tried; otherwise the reason
    // could still be the empty seat.
    ASSERT_TRUE(eventually([&] { return link_room_state_text(&host.room, idle) == "Ben isn't ready"; }));
    link_room_start(&host.room, notices);
    EXPECT_EQ(notice_now(notices), "BEN ISN'T READY");
    now += 4'900'000'000;
    EXPECT_EQ(notice_now(notices), "BEN ISN'T READY");
    now += 200'000'000;
    EXPECT_EQ(notice_now(notices), "");

    joiner.room.set_ready(true);
    ASSERT_TRUE(eventually([&] { return link_room_state_text(&joiner.room, idle) == "Ready: waiting for the host"; }));
    // The joiner and the host learn of the readiness separately, so each side is polled. Start
    // before the host knows would be refused again.
    ASSERT_TRUE(eventually([&] { return link_room_state_text(&host.room, idle) == "Everyone is ready"; }))
        << link_room_state_text(&host.room, idle);
    link_room_start(&host.room, notices);
    EXPECT_EQ(link_room_state_text(&host.room, idle), "Playing");
    // A start that succeeds posts no notice. The one from before has already run out, so an empty
    // board proves it.
    EXPECT_EQ(notice_now(notices), "");
    link_room_start(nullptr, notices);  // no room: nothing

    LinkLobby lobby;
    // The dots stand for three cases: no lobby, a lobby that has no code yet, and a code that is
    // there while the flag is set. The code is shown when none of them holds.
    EXPECT_EQ(link_room_code_text(nullptr, idle), "...");
    EXPECT_EQ(link_room_code_text(&lobby, idle), "...");
    lobby.code = "K7Q2ZD";
    EXPECT_EQ(link_room_code_text(&lobby, busy), "...");
    EXPECT_EQ(link_room_code_text(&lobby, idle), "K7Q2ZD");
}

TEST(NetRoomTexts, SeatAndStatusLinesOverRealSessions) {
    net::confine_to_loopback();
    // A state that watches nobody. Where the tests write {true, 1}, the first value says that
    // watching is on and the second is the seat index.
    const WatchState none;
    EXPECT_EQ(net_seat_text(0, nullptr, none), "");
    EXPECT_EQ(net_seat_name_text(0, nullptr), "");
    EXPECT_EQ(net_room_status_text(nullptr, none), "");

    NetGame host, joiner;
    host.print = joiner.print = [](const std::string&) {};
    // Both sessions are made with the same number, and the offer below repeats it as its build_id.
    host.session = std::make_unique<net::Session>(net::Session::Callbacks{}, 0x4142);
    joiner.session = std::make_unique<net::Session>(net::Session::Callbacks{}, 0x4142);
    host.hosting = true;
    ASSERT_TRUE(host.session->host("ANA", 3)) << host.session->failure();
    // The host counts itself, so a new game of three shows 1/3.
    EXPECT_EQ(net_room_status_text(&host, none), "Hosting, 1/3");

    // The offer is filled in by hand from the host's session. This has to come after host(), when
    // the session's port is in use.
    net::RoomOffer offer;
    offer.session_id = host.session->session_id();
    offer.build_id = 0x4142;
    offer.seat_count = 3;
    offer.host = {0x7F000001u, host.session->port(), false};
    offer.host_key = host.session->public_key();
    ASSERT_TRUE(joiner.session->join(offer, "BEN")) << joiner.session->failure();
    ASSERT_TRUE(eventually([&] { return net_room_status_text(&host, none) == "Hosting, 2/3"; }))
        << net_room_status_text(&host, none);
    ASSERT_TRUE(eventually([&] { return net_room_status_text(&joiner, none) == "Joined, 2/3"; }))
        << net_room_status_text(&joiner, none);

    struct Case {
        std::size_t seat;
        const char* line;
        const char* name;
    };
    // Seat 2 is inside the game of three and is free; seat 3 is beyond it and gives a dash. Each
    // seat is asked as the watched one, and still no mark appears, because the game hasn't
    // started.
    const Case before[] = {{0, "ANA", "ANA"}, {1, "BEN", "BEN"}, {2, "(free)", "(free)"}, {3, "-", "-"}};
    for (const Case& c : before) {
        EXPECT_EQ(net_seat_text(c.seat, &host, {true, c.seat}), c.line) << c.seat;  // not started: no mark
        EXPECT_EQ(net_seat_name_text(c.seat, &host), c.name) << c.seat;
    }

    // The flags are set by hand and no game runs: the texts depend on the flag and the session's
    // seat. Seat indexes count from 0, so the host at 0 is 1P and the joiner is 2P.
    host.started = joiner.started = true;
    EXPECT_EQ(net_room_status_text(&host, none), "Playing as 1P");
    EXPECT_EQ(net_room_status_text(&joiner, none), "Playing as 2P");
    // The mark needs all three: a started game, watching switched on, and this seat being the one
    // watched. The two lines below each take one of them away.
    EXPECT_EQ(net_seat_text(1, &host, {true, 1}), "BEN  (watching)");
    EXPECT_EQ(net_seat_text(0, &host, {true, 1}), "ANA");
    EXPECT_EQ(net_seat_text(1, &host, {false, 1}), "BEN");

    // A watcher has no session and no seat of its own. The watched seat is named only once the
    // game has started and watching is on; in the other cases the word stands alone.
    NetGame watcher;
    watcher.watching = true;
    EXPECT_EQ(net_room_status_text(&watcher, {true, 1}), "Watching");  // before the start
    watcher.started = true;
    EXPECT_EQ(net_room_status_text(&watcher, {true, 1}), "Watching 2P");
    EXPECT_EQ(net_room_status_text(&watcher, none), "Watching");
    EXPECT_EQ(net_room_status_text(&watcher, none), "Watching");
    // Started but without a session, there is no seat to name, so the text stops after the first
    // word instead of reading a seat from nothing.
    NetGame sessionless;
    sessionless.started = true;
    EXPECT_EQ(net_room_status_text(&sessionless, none), "Playing");
}

namespace {

TEST(RoomModeTag, ByCase) {
    struct Case {
        uint8_t boards, wait;
        int16_t delay;
        bool automatic;
        const char* text;
    };
    // boards decides first: 0 empties the whole tag, 2 is one board, and 1 or the unlisted 7 gives
    // all boards. For wait, 0 leaves the part out, 2 is RB, and 1 or 9 is WAIT. A delay of -1 is
    // left out even when automatic is set, while 0 is a real delay and is shown.
    const Case cases[] = {
        {1, 2, 3, false, "ALL BOARDS \u00b7 RB \u00b7 DELAY 3"},
        {2, 1, 2, true, "1 BOARD \u00b7 WAIT \u00b7 AUTO 2"},
        {7, 9, 0, false, "ALL BOARDS \u00b7 WAIT \u00b7 DELAY 0"},
        {2, 0, -1, true, "1 BOARD"},
        {1, 2, -1, false, "ALL BOARDS \u00b7 RB"},
        {1, 0, 5, false, "ALL BOARDS \u00b7 DELAY 5"},
        {0, 2, 3, true, ""},
        {0, 0, -1, false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(room_mode_tag(c.boards, c.wait, c.delay, c.automatic), c.text);
    // The separator is a space, the middle dot's two bytes and a space.
    const std::string tag = room_mode_tag(2, 2, -1, false);
    // "1 BOARD" is seven bytes long, so the rest starts at the separator. The last hex escape ends
    // before the R, which is not a hex digit.
    EXPECT_EQ(tag.substr(7), std::string("\x20\xC2\xB7\x20RB"));
}

}  // namespace
