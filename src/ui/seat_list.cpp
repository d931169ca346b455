// The seat panel of a network game or arcade link: rebuilt each frame, handed to the document only
// when it changed, with the delay's digit places held for a while when the number gets shorter.
#include "ui/menu_ui.hpp"

#include <chrono>

namespace ui {

namespace {

// Both kind tables are indexed by the same value and must keep the same order: the first gives the
// seat's class, the second the tint of its platform sprite.
constexpr const char* kKindClass[4] = {"you", "player", "fresh", "dim"};
constexpr const char* kKindTint[4] = {"#ffd34a", "#ffffff", "#7fe07f", "#9a9a9a"};
constexpr const char* kDifficulty[5] = {"EASIEST", "EASY", "NORMAL", "HARD", "HARDEST"};
// Five seconds, in the nanoseconds that the clock below counts.
constexpr int64_t kHoldNs = 5000000000;

const char* fill_halves() { return "<span class=\"gt\"></span><span class=\"gb\"></span>"; }

}  // namespace

// Without an overlay the call returns before touching anything, so net_shown, the kept text and
// the digit holds stay as they were.
void Menu::show_seats(const std::vector<SeatLine>& lines, const std::string& title, const SeatListHead& head) {
    if (!ui.overlay) return;
    const float dp = ui.dp_ratio;
    std::string out;
    out.reserve(net_text_.size() + 256);
    // The bars' sizes depend only on the window's height: made once for every seat.
    std::string bar_style[4];
    // Heights come out as 5, 8, 11 and 14 before px scales them. Each string starts with the quote
    // that closes the class attribute, so the seat loop can still add " on" in front of it.
    for (int i = 0; i < 4; ++i)
        bar_style[i] = "\" style=\"height: " + px(dp, 5 + 3 * i) + "; width: " + px(dp, 3) + "; margin-left: " + px(dp, 1) +
                       "; border-width: " + px(dp, 1) + ";\"></div>";
    // The spectator count and the difficulty live inside the head, so an empty title hides them
    // too.
    if (!title.empty()) {
        out += "<div class=\"head\"><span>" + escape_html(title) + "</span>";
        if (head.spectators > 0)
            out += "<img class=\"eye\" sprite=\"eye\"/><span>" + std::to_string(head.spectators) + "</span>";
        // The range check also guards the table index; a value outside 0 to 4 just leaves the
        // label out.
        if (head.difficulty >= 0 && head.difficulty <= 4)
            out += "<span class=\"diff d" + std::to_string(head.difficulty) + "\">" + kDifficulty[head.difficulty] + "</span>";
        out += "</div>";
    }
    for (const SeatLine& s : lines) {
        // A kind past the two tables (peers' data) is drawn as a player.
        unsigned kind = s.kind < 4 ? s.kind : 1;
        out += std::string("<div class=\"seat ") + kKindClass[kind] + "\"><span class=\"p\">" + escape_html(s.label) + "</span>";
        // The platform comes from a peer: only a name of the sheet becomes a sprite.
        if (is_platform_name(s.platform))
            out += "<img class=\"plat\" sprite=\"platform-" + s.platform + "\" style=\"image-color: " + kKindTint[kind] + ";\"/>";
        // The country goes into the attribute unescaped, so the lookup in flag_codes decides which
        // strings may get there.
        if (ui.flag_codes.count(s.country)) out += "<img class=\"flag\" sprite=\"flag-" + s.country + "\"/>";
        out += "<span class=\"name\">" + escape_html(s.name) + "</span>";
        // A status takes the place of the connection bars: a seat with both a status and a level
        // shows the status alone. A negative progress means no bar, and values above 100 are drawn
        // as 100.
        if (!s.status.empty()) {
            out += "<span class=\"st\">" + escape_html(s.status) + "</span>";
            if (s.progress >= 0)
                out += std::string("<span class=\"pbar green\"><span class=\"pfill") + (s.progress > 99 ? " full" : "") +
                       "\" style=\"width: " + std::to_string(std::min(s.progress, 100)) + "%;\">" + fill_halves() +
                       "</span></span>";
        } else if (s.level >= 0) {
            std::string delay;
            if (s.ping >= 0) {
                std::string digits = std::to_string(s.ping);
                size_t n = digits.size();
                // Holds are kept per label, so two seats with the same label would share one.
                Hold& hold = delay_holds_[s.label];
                size_t places = n;
                // A number as long or longer takes its places at once and cancels a running hold;
                // only a shorter one waits. Going from 120 to 95, size is 3 and n is 2, so three
                // places stay and one is drawn empty.
                if (n >= hold.size) {
                    hold.size = n;
                    hold.shorter = false;
                } else {
                    // steady_clock does not jump when the system time is set, so the wait keeps
                    // its length. The clock is read only while the number is shorter than its
                    // places.
                    int64_t now = clock_ns ? clock_ns()
                                           : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count();
                    // The first shorter number starts the wait, and later ones do not restart it,
                    // even if they shrink again. Once more than five seconds have passed, size
                    // drops to the length the number has at that moment.
                    if (!hold.shorter) {
                        hold.shorter = true;
                        hold.since = now;
                        places = hold.size;
                    } else if (now - hold.since <= kHoldNs) {
                        places = hold.size;
                    } else {
                        hold.size = n;
                        hold.shorter = false;
                    }
                }
                // The empty cells go in front, so the digits keep their places next to the unit.
                for (size_t i = n; i < places; ++i) delay += "<span class=\"dg\"></span>";
                for (char c : digits) delay += std::string("<span class=\"dg\">") + c + "</span>";
                delay += "&nbsp;ms";
            }
            const char* letter = s.level >= 3 ? "g" : s.level == 2 ? "y" : "r";
            out += "<div class=\"conn\"><span class=\"ms\">" + delay + "</span><div class=\"bars " + letter + "\">";
            for (int i = 0; i < 4; ++i) {
                out += i < s.level ? "<div class=\"bar on" : "<div class=\"bar";
                out += bar_style[i];
            }
            out += "</div></div>";
        }
        out += "</div>";
        // Zero is a real rollback value and is drawn as RB 0; only a negative one hides the badge.
        if (!s.mode.empty() || s.rollback >= 0) {
            out += "<div class=\"badges\">";
            if (!s.mode.empty()) out += "<span class=\"badge mode\">" + escape_html(s.mode) + "</span>";
            if (s.rollback >= 0) {
                const char* letter = s.rollback <= 2 ? "g" : s.rollback <= 15 ? "y" : "r";
                out += std::string("<span class=\"badge ") + letter + "\">RB " + std::to_string(s.rollback) + "</span>";
            }
            out += "</div>";
        }
    }
    // The percent bar sits inside this test, so a percentage without a text draws nothing.
    if (!head.status_text.empty()) {
        const char* letter = head.status_colour == 'r' ? "r" : head.status_colour == 'y' ? "y" : "g";
        out += std::string("<div class=\"sline ") + letter + "\"><span>" + escape_html(head.status_text) + "</span></div>";
        if (head.status_percent >= 0) {
            const char* colour = head.status_colour == 'r' ? " red" : head.status_colour == 'y' ? "" : " green";
            out += std::string("<div class=\"sline\"><span class=\"sbar") + colour + "\"><span class=\"pfill" +
                   (head.status_percent > 99 ? " full" : "") + "\" style=\"width: " +
                   std::to_string(std::min(head.status_percent, 100)) + "%;\">" + fill_halves() + "</span></span></div>";
        }
    }
    // A status text alone does not count as shown: it takes a title or at least one seat.
    net_shown = !title.empty() || !lines.empty();
    if (out != net_text_) {
        net_text_ = out;
        set_inner(ui.overlay, "net", out);
    }
    // Runs even when the text is unchanged, and after net_shown has its new value.
    update_overlay();
}

}  // namespace ui
