/*
 * Builds fixed sample markup as strings and puts it into the menu's two documents. fill_test_page
 * is the entry: it picks a page by name, asks test_rows, test_ring and test_seats for their parts
 * and writes each into an element found by id. Those three touch no document and keep no state, so
 * the same arguments give the same text; sizes that must follow the display's scale pass through
 * px with the dp ratio. draw_test_picture stands apart and only fills a pixel buffer.
 */
#include "ui/test_page.hpp"

#include <cmath>
#include <cstdio>

namespace ui {

// Labels and values repeat every 17 rows, but the special rows are chosen by i itself and so
// appear once. Row 24 takes entry 7 again and is a plain row, "Rear output" with "OFF", while row
// 7 is the tall save. A selected index outside 0 to n - 1 selects nothing.
std::string test_rows(int n, int selected, float dp, const std::set<std::string>& flags) {
    static const char* labels[] = {"Picture shape", "Render scale", "Antialiasing", "Screen filter", "Motion smoothing",
                                   "Sound volume", "Music volume", "Rear output", "Network play", "Player name",
                                   "Join a game", "Arcade link", "Game", "ROM set", "Update", "Report a problem",
                                   "Back"};
    static const char* values[] = {"4:3 (ARCADE)", "2x", "MSAA 4x", "NONE", "ON", "", "", "OFF", "", "ALICE",
                                   "", "", "", "tolvenix.zip in a very long folder name that cannot fit", "1.2.0",
                                   "", ""};
    std::string out;
    for (int i = 0; i < n; ++i) {
        // The two tables are read with the same index, so an entry added to one needs a partner in
        // the other, and both 17s must change with them.
        const char* label = labels[i % 17];
        const char* value = values[i % 17];
        // Rows 7 and 8 write their whole markup and skip the rest of the loop, so their table
        // entries are not used here.
        if (i == 7) {
            // A save: a tall row with its picture's place and two lines.
            out += std::string("<div class=\"row tall") + (i == selected ? " selected" : "") +
                   "\" id=\"r7\"><div class=\"thumb none\"></div><span class=\"label\"><span class=\"line\">"
                   "Saved game 3</span><span class=\"detail\">" + escape_html("Stage 4 - today 10:42 <quick save>") +
                   "</span></span></div>";
            continue;
        }
        if (i == 8) {
            out += std::string("<div class=\"row btn on") + (i == selected ? " selected" : "") +
                   "\" id=\"r8\"><span class=\"label\">READY</span></div>";
            continue;
        }
        // An info row shows its value without the arrows on either side.
        bool info = i == 3;
        std::string cls = std::string("row") + (info ? " info" : "") + (i == selected ? " selected" : "");
        out += "<div class=\"" + cls + "\" id=\"r" + std::to_string(i) + "\"><span class=\"label\">";
        // The flag is drawn only if the caller's set has its code, so the markup names no sprite
        // that the set lacks.
        if (i == 10 && flags.count("au")) out += "<img class=\"flag\" sprite=\"flag-au\"/>";
        if (i == 11 && flags.count("jp")) out += "<img class=\"flag\" sprite=\"flag-jp\"/>";
        out += escape_html(label);
        if (i == 10) out += "<img class=\"eye\" sprite=\"eye\"/>3";
        out += "</span>";
        if (i == 10 || i == 11) {
            int level = i == 10 ? 4 : 2;
            const char* letter = i == 10 ? "g" : "y";
            out += std::string("<span class=\"speed\"><span class=\"bars ") + letter + "\">";
            // Bars grow by 4 a step: 4, 8, 12 and 16 before scaling. Row 10 lights all four, row
            // 11 the first two.
            for (int k = 0; k < 4; ++k)
                out += std::string("<span class=\"bar") + (k < level ? " on" : "") + "\" style=\"height: " +
                       px(dp, 4 * (k + 1)) + "; width: " + px(dp, 4) + "; margin-left: " + px(dp, 2) +
                       "; border-width: " + px(dp, 1) + ";\"></span>";
            out += std::string("</span><span>~") + (i == 10 ? "35" : "120") + " ms</span></span>";
        }
        if (i == 5 || i == 6) {
            // Levels run from 0 to 200 and are shown halved, as a percentage. Row 5, with level
            // 150 and mark 100, gets a normal fill of 50%, then a second fill from 50% that is 25%
            // wide, and the text 75%. Row 6 has no mark (-1), so one fill of 30% covers its level
            // of 60.
            int level = i == 5 ? 150 : 60, max = 200, mark = i == 5 ? 100 : -1;
            int u = std::min(level, max);
            // Only a level beyond the mark splits the bar; at the mark exactly, one fill is
            // enough.
            bool over = mark >= 0 && mark < u;
            out += "<span class=\"pbar slider\"><span class=\"pfill\" style=\"width: " +
                   std::to_string((over ? mark : u) * 100 / max) + "%;\"><span class=\"gt\"></span><span class=\"gb\"></span></span>";
            if (over)
                out += "<span class=\"pfill over\" style=\"left: " + std::to_string(mark * 100 / max) + "%; width: " +
                       std::to_string((u - mark) * 100 / max) + "%;\"><span class=\"gt\"></span><span class=\"gb\"></span></span>";
            out += "</span><span class=\"value svalue\"><span class=\"arrow back\">&lt;&nbsp;&nbsp;</span>" +
                   std::to_string(level / 2) + "%<span class=\"arrow\">&nbsp;&nbsp;&gt;</span></span>";
        } else if (i == 14) {
            out += "<span class=\"pbar short green\"><span class=\"pfill\" style=\"width: 64%;\"><span class=\"gt\"></span>"
                   "<span class=\"gb\"></span></span></span><span class=\"value pvalue short\">64%</span>"
                   "<span class=\"rbadge g\">READY</span>";
        } else if (*value) {
            // An empty table value draws no value box at all, arrows included.
            out += std::string("<span class=\"value\">") + (info ? "" : "<span class=\"arrow back\">&lt;&nbsp;&nbsp;</span>") +
                   escape_html(value) + (info ? "" : "<span class=\"arrow\">&nbsp;&nbsp;&gt;</span>") + "</span>";
        }
        out += "</div>";
    }
    return out;
}

// The seats sit 93 dp from the centre at 125, 125: seat 0 at the top, then clockwise. Each link is
// a flat box as long as the distance between its two seats, turned to point from the first to the
// second.
std::string test_ring() {
    const float cx[4] = {125, 218, 125, 32}, cy[4] = {32, 125, 218, 125};
    const char* names[4] = {"ALICE", "BOB", "CAROL", "(FREE)"};
    struct Link {
        int a, b;
        const char* cls;
        float ms;
    } links[] = {{0, 1, "g", 3.1f}, {0, 2, "y thin faint", 6.5f}, {0, 3, "off thin", -1}, {1, 2, "r thin faint", 12.0f},
                 {1, 3, "off thin", -1}, {2, 3, "off thin", -1}};
    // snprintf cuts text that does not fit, which would lose the closing tags, so longer names or
    // styles need a larger buffer.
    char buf[256];
    std::string out = "<div class=\"ring\">";
    for (auto& l : links) {
        // For the link from seat 0 to seat 1 both differences are 93, which gives a length of
        // 131.5 and an angle of 45 degrees. Since y grows downwards, a positive angle turns
        // clockwise on the screen.
        float dx = cx[l.b] - cx[l.a], dy = cy[l.b] - cy[l.a];
        float len = std::sqrt(dx * dx + dy * dy), ang = std::atan2(dy, dx) * 180 / 3.1415927f;
        // Compares the whole class string, so only a link marked exactly "g" counts as thick; its
        // box is raised by 2 dp instead of 1.
        bool thick = std::string(l.cls) == "g";
        std::snprintf(buf, sizeof buf,
                      "<div class=\"rl %s\" style=\"left: %.1fdp; top: %.1fdp; width: %.1fdp; transform: rotate(%.1fdeg);\"></div>",
                      l.cls, cx[l.a], cy[l.a] - (thick ? 2 : 1), len, ang);
        out += buf;
    }
    // The links are written before the seats, so the seat boxes come later in the document. The
    // top seat has its name above it, 44 dp up; the others have theirs 24 dp below their centre.
    for (int i = 0; i < 4; ++i) {
        std::snprintf(buf, sizeof buf, "<div class=\"rs%s%s\" style=\"left: %.1fdp; top: %.1fdp;\">%dP</div>",
                      i == 3 ? " out" : "", i == 0 ? " me sel" : "", cx[i] - 22, cy[i] - 22, i + 1);
        out += buf;
        std::snprintf(buf, sizeof buf, "<div class=\"rn%s\" style=\"left: %.1fdp; top: %.1fdp;\">%s</div>",
                      i == 3 ? " out" : "", cx[i] - 45, i == 0 ? cy[i] - 44 : cy[i] + 24, names[i]);
        out += buf;
    }
    // Placed from the midpoint of seats 0 and 1, 171.5 and 78.5, which puts the label's corner at
    // 143.5 and 69.5.
    std::snprintf(buf, sizeof buf, "<div class=\"rt\" style=\"left: %.1fdp; top: %.1fdp;\">3.1 ms</div>",
                  (cx[0] + cx[1]) / 2 - 28, (cy[0] + cy[1]) / 2 - 9);
    out += buf;
    out += "</div>";
    return out;
}

// Writes the seat markup by hand in the classes that Menu::show_seats uses, without its digit
// hold, so the result does not depend on time.
std::string test_seats(float dp, const std::set<std::string>& flags) {
    std::string out = "<div class=\"head\"><span>TOLVENIX LINK</span><img class=\"eye\" sprite=\"eye\"/><span>2</span>"
                      "<span class=\"diff d2\">NORMAL</span></div>";
    // Names go into the markup as they stand, so special characters must already be escaped here,
    // as in BOB's.
    struct Seat {
        const char* label;
        const char* country;
        const char* name;
        const char* kind;
        const char* tint;
        const char* platform;
        int level, ping;
    } seats[] = {{"1P", "au", "ALICE", "you", "#ffd34a", "linux", 4, 12},
                 {"2P", "jp", "BOB &lt;3", "player", "#ffffff", "windows", 2, 95},
                 {"3P", "zz", "CAROL", "fresh", "#7fe07f", "android", 1, 180}};
    for (auto& s : seats) {
        out += std::string("<div class=\"seat ") + s.kind + "\"><span class=\"p\">" + s.label + "</span>";
        out += std::string("<img class=\"plat\" sprite=\"platform-") + s.platform + "\" style=\"image-color: " + s.tint + ";\"/>";
        // A code missing from the set, such as "zz" may be, gives a seat without a flag.
        if (flags.count(s.country)) out += std::string("<img class=\"flag\" sprite=\"flag-") + s.country + "\"/>";
        out += std::string("<span class=\"name\">") + s.name + "</span>";
        std::string digits = std::to_string(s.ping), ms;
        // Each digit gets its own cell, so 12 takes two and 180 takes three.
        for (char c : digits) ms += std::string("<span class=\"dg\">") + c + "</span>";
        const char* letter = s.level >= 3 ? "g" : s.level == 2 ? "y" : "r";
        out += "<div class=\"conn\"><span class=\"ms\">" + ms + "&nbsp;ms</span><div class=\"bars " + letter + "\">";
        for (int i = 0; i < 4; ++i)
            out += std::string("<div class=\"bar") + (i < s.level ? " on" : "") + "\" style=\"height: " + px(dp, 5 + 3 * i) +
                   "; width: " + px(dp, 3) + "; margin-left: " + px(dp, 1) + "; border-width: " + px(dp, 1) + ";\"></div>";
        out += "</div></div></div>";
    }
    out += "<div class=\"badges\"><span class=\"badge mode\">ROLLBACK</span><span class=\"badge y\">RB 4</span></div>";
    out += "<div class=\"sline g\"><span>ALL LINKED</span></div>";
    return out;
}

// The buffer is resized to four bytes a pixel and every pixel is overwritten, so its old content
// does not matter. A zero width or height leaves it empty, and the divisions are never reached.
void draw_test_picture(std::vector<uint8_t>& rgba, int w, int h) {
    // Widened before multiplying, so a large picture does not overflow int.
    rgba.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            // Splits the picture into 32 by 18 tiles whatever its size. At 640 by 360 a tile is 20
            // pixels square: x = 20, y = 0 gives 1 + 0, an odd sum, so the red is 40.
            bool check = ((x * 32 / w) + (y * 18 / h)) % 2;
            p[0] = uint8_t(check ? 40 : 70);
            // Green runs from 60 to at most 179 and blue from 90 to at most 189, so both fit a
            // byte.
            p[1] = uint8_t(60 + y * 120 / h);
            p[2] = uint8_t(90 + x * 100 / w);
            p[3] = 255;
        }
}

// Returns false, with nothing changed, if either document is missing or the page name is unknown.
// The seats are written straight into their element, past Menu::show_seats, so its holds and
// net_shown are not involved.
bool fill_test_page(Menu& menu, const std::string& page, int rows) {
    auto& u = menu.ui;
    if (!u.page || !u.overlay) return false;
    float dp = u.dp_ratio;
    auto set = [](doc::Document* d, const char* id, const std::string& rml) {
        // An id the document lacks is passed over silently, so a renamed element shows up as
        // missing content, not as a failure.
        if (doc::Element* e = d->get_element_by_id(id)) e->set_inner_rml(rml);
    };
    if (page == "loading") {
        set(u.overlay, "ltitle", "PREPARING THE GAME");
        set(u.overlay, "lsub", "translating the game's code (first start only)");
        // The bar's width and the text below it are separate values and must be changed together.
        if (auto* e = u.overlay->get_element_by_id("lfill")) e->set_property("width", "62%");
        set(u.overlay, "lpct", "62%");
        set(u.overlay, "ldetail", "part 5 of 8");
        set(u.overlay, "lsteps",
            "<span class=\"done\">ROM set</span><span class=\"sep\">&gt;</span><span class=\"now\">Translation</span>"
            "<span class=\"sep\">&gt;</span><span class=\"next\">Start</span>");
        set(u.overlay, "lbtns", "<div class=\"b sel\">Try again</div><div class=\"b\">Quit</div>");
        if (auto* e = u.overlay->get_element_by_id("loading")) e->set_property("display", "block");
        u.overlay->show();
        return true;
    }
    if (page != "rows") return false;
    set(u.page, "title", "DISPLAY");
    set(u.page, "crumb", escape_html("Network play  /  Arcade link room"));
    set(u.page, "rows", test_rows(rows, 4, dp, u.flag_codes));
    set(u.page, "qrbox", "<div id=\"sb\">" + test_ring() + "</div><div id=\"sf\"></div>");
    set(u.page, "note", escape_html("Changes the picture's shape: 4:3 as the arcade, or wider <with> the sides & more."));
    set(u.page, "ver", "Quarrend 0.2.1");
    u.page->show();
    set(u.overlay, "net", test_seats(dp, u.flag_codes));
    set(u.overlay, "fps", "60 FPS");
    u.overlay->show();
    // The new rows are laid out before the list is scrolled, so the offset is applied to rows
    // whose sizes are known. It is multiplied by the dp ratio to scroll equally far at each scale.
    u.page->update_layout();
    if (auto* r = u.page->get_element_by_id("rows")) r->set_scroll_top(40 * dp);
    return true;
}

}  // namespace ui
