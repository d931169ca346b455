// The top page written into the page document, and the operations on its selected row.
#include "ui/menu_ui.hpp"

#include <SDL.h>

#include <algorithm>

namespace ui {

namespace {

// Built in steps: GCC 12 warns falsely about a literal added to a temporary string.
std::string row_id(int index) {
    std::string id = "r";
    id += std::to_string(index);
    return id;
}

}  // namespace

void Menu::set_inner(doc::Document* document, const char* id, const std::string& rml) {
    if (!document) return;
    if (doc::Element* e = document->get_element_by_id(id)) {
        // Counts the writes that reached an element, not the calls.
        ++inner_rml_calls;
        e->set_inner_rml(rml);
    }
}

// A row's function may replace, push or pop pages while it runs, destroying the row that held it:
// the caller passes a copy, and the page is drawn again only if the menu is still open afterwards.
void Menu::run(const std::function<void()>& call) {
    call();
    if (menu_open) render_page();
}

// Builds the markup of one row as a string and leaves the document alone. A button row returns
// early with just its label; another row adds, in this order, picture, label, ping, progress or
// slider, value and badge. Although const, it stores the value text it wrote in written_values_,
// which values_changed compares later.
std::string Menu::row_markup(const MenuItem& item, int i) const {
    const float dp = ui.dp_ratio;
    const std::string index = std::to_string(i);
    const char* selected = i == cursor ? " selected" : "";
    std::string out;
    if (item.button) {
        out += "<div class=\"row btn";
        if (item.on) out += " on";
        if (item.dim) out += " dim";
        if (item.info) out += " info";
        // The size is in bytes, so a label with accented letters reaches the limit with fewer
        // characters.
        if (item.label.size() >= 29) out += " long";
        out += selected;
        // The id must match what row_id gives for this index, as select_row and scroll_to_row find
        // the row by it.
        out += "\" id=\"r" + index + "\"><span class=\"label\">" + escape_html(item.label) + "</span></div>";
        return out;
    }
    out += "<div class=\"row";
    if (item.info) out += " info";
    if (item.tall) out += item.detail_below.empty() ? " tall" : " tall three";
    if (item.dim) out += " dim";
    out += selected;
    out += "\" id=\"r" + index + "\">";
    if (item.tall) {
        // Backslashes stay: on this system they are file-name characters, not folder marks.
        if (!item.picture.empty()) out += "<img class=\"thumb\" src=\"" + escape_attribute(item.picture) + "\"/>";
        else out += "<div class=\"thumb none\"></div>";
    }
    out += "<span class=\"label\">";
    // A flag code that isn't in the known set draws no image.
    if (ui.flag_codes.count(item.flag)) out += "<img class=\"flag\" sprite=\"flag-" + item.flag + "\"/>";
    if (item.tall)
        out += "<span class=\"line\">" + escape_html(item.label) + "</span><span class=\"detail\">" +
               escape_html(item.detail) + "</span>" +
               (item.detail_below.empty() ? "" : "<span class=\"detail\">" + escape_html(item.detail_below) + "</span>");
    else
        out += escape_html(item.label);
    if (item.watchers > 0) out += "<img class=\"eye\" sprite=\"eye\"/>" + std::to_string(item.watchers);
    out += "</span>";
    if (item.ping_ms >= 0) {
        // A ping of 85 ms gives level 2: two of the four bars lit, with the class y. Even the
        // slowest ping keeps one bar, and a negative one writes nothing at all.
        int level = item.ping_ms < 40 ? 4 : item.ping_ms < 80 ? 3 : item.ping_ms < 140 ? 2 : 1;
        const char* letter = level >= 3 ? "g" : level == 2 ? "y" : "r";
        out += std::string("<span class=\"speed\"><span class=\"bars ") + letter + "\">";
        for (int k = 0; k < 4; ++k)
            out += std::string("<span class=\"bar") + (k < level ? " on" : "") + "\" style=\"height: " +
                   px(dp, 4 * (k + 1)) + "; width: " + px(dp, 4) + "; margin-left: " + px(dp, 2) +
                   "; border-width: " + px(dp, 1) + ";\"></span>";
        out += "</span><span>~" + std::to_string(item.ping_ms) + " ms</span></span>";
    }
    const char* shorter = item.badge.empty() ? "" : " short";
    if (item.progress >= 0) {
        int p = std::min(item.progress, 100);
        const char* colour = item.progress_colour == 'g' ? " green" : item.progress_colour == 'r' ? " red" : "";
        out += std::string("<span class=\"pbar") + shorter + colour + "\"><span class=\"pfill" +
               (item.progress > 99 ? " full" : "") + "\" style=\"width: " + std::to_string(p) +
               "%;\"><span class=\"gt\"></span><span class=\"gb\"></span></span></span>";
    }
    std::string opening;
    if (item.slider_max >= 1 && item.slider_level) {
        int max = item.slider_max;
        int level = std::max(item.slider_level(), 0);
        // A mark below the level splits the fill in two. With a maximum of 200, a mark of 100 and
        // a level of 150, the first part is 50% wide and the "over" part starts at 50% with a
        // width of 25%.
        int upto = std::min(level, max), mark = item.slider_mark;
        bool over = mark >= 0 && mark < upto;
        // Whole percent, rounded down: 1 of 3 gives 33. The check for slider_max >= 1 above keeps
        // the divisor from being zero.
        auto pct = [max](long v) { return std::to_string(std::clamp<long>(v * 100 / max, 0, 100)); };
        const char* full = level >= max ? " full" : "";
        // The "full" class belongs to the last part of the bar, so the first one goes without it
        // when an "over" part follows.
        out += std::string("<span class=\"pbar slider\"><span class=\"pfill") + (over ? "" : full) +
               "\" style=\"width: " + pct(over ? mark : upto) + "%;\"><span class=\"gt\"></span><span class=\"gb\"></span></span>";
        if (over)
            out += std::string("<span class=\"pfill over") + full + "\" style=\"left: " + pct(mark) + "%; width: " +
                   pct(upto - mark) + "%;\"><span class=\"gt\"></span><span class=\"gb\"></span></span>";
        out += "</span>";
        if (item.value) opening = "<span class=\"value svalue\">";
    } else if (item.value) {
        opening = item.progress < 0 ? "<span class=\"value\">" : std::string("<span class=\"value pvalue") + shorter + "\">";
    }
    // The opening tag is empty when the item has no value, so an item with change alone gets no
    // arrows either.
    if (!opening.empty()) {
        out += opening;
        if (item.change) out += "<span class=\"arrow back\">&lt;&nbsp;&nbsp;</span>";
        if (item.value) {
            // Called once, so that the text on the page and the one remembered for values_changed
            // are the same even if the value moves meanwhile.
            std::string v = item.value();
            out += escape_html(v);
            if (size_t(i) < written_values_.size()) written_values_[size_t(i)] = std::move(v);
        }
        if (item.change) out += "<span class=\"arrow\">&nbsp;&nbsp;&gt;</span>";
        out += "</span>";
    }
    if (!item.badge.empty()) {
        out += "<span class=\"rbadge";
        if (item.badge.size() > 9) out += " wide";  // "OTHER VERSION" doesn't fit the usual pill
        if (item.badge_colour) out += std::string(" ") + item.badge_colour;
        out += "\">" + escape_html(item.badge) + "</span>";
    }
    out += "</div>";
    return out;
}

void Menu::render_page() {
    if (!ui.page || pages.empty()) return;
    const MenuPage& page = pages.back();

    std::string crumb;
    // Starts at 1 to leave out the first page: with pages Main, A and B open, the line reads "A  /
    // B".
    for (size_t i = 1; i < pages.size(); ++i) crumb += (i > 1 ? "  /  " : "") + pages[i].title;
    set_inner(ui.page, "crumb", escape_html(crumb));

    // In these cases qrbox gets other contents, and the sb and sf elements inside it are lost.
    // Clearing the flag makes render_side_box create them again.
    if (!page.side || page.text || page.code) side_built = false;
    if (page.text || page.code) set_inner(ui.page, "qrbox", "");

    bool video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    // SDL's text input is switched only when the need for it changes. The flag follows the page
    // even when SDL's video isn't running, so start and stop stay in step.
    if (page.text && !text_input_on) {
        if (video) SDL_StartTextInput();
        text_input_on = true;
    } else if (!page.text && text_input_on) {
        if (video) SDL_StopTextInput();
        text_input_on = false;
    }

    if (page.text) {
        render_text_box();
        return;
    }
    if (page.code) {
        render_code_box();
        return;
    }

    std::string rows;
    // Sized before the rows are built, because row_markup stores a value only if its index fits.
    // Rows without a value keep an empty string.
    written_values_.assign(page.items.size(), std::string());
    for (size_t i = 0; i < page.items.size(); ++i) rows += row_markup(page.items[i], int(i));

    if (page.side) render_side_box();
    else set_inner(ui.page, "qrbox", page.qr.empty() ? std::string() : qr_markup(page.qr));

    set_inner(ui.page, "rows", rows);
    ++rows_written;
    // The note before the scroll: the scroll lays the page out, and nothing after it should undo that.
    render_note();
    scroll_to_selected();
}

void Menu::refresh_page() {
    if (menu_open) render_page();
}

bool Menu::values_changed() const {
    if (pages.empty()) return false;
    const std::vector<MenuItem>& items = pages.back().items;
    // A different count means that the written rows are not those of the page as it is now, so it
    // needs drawing, unless it has no items.
    if (written_values_.size() != items.size()) return !items.empty();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].value && items[i].value() != written_values_[i]) return true;
    return false;
}

void Menu::render_side_box() {
    if (pages.empty() || !pages.back().side) return;
    const MenuPage& page = pages.back();
    if (!side_built) {
        set_inner(ui.page, "qrbox", "<div id=\"sb\"></div><div id=\"sf\"></div>");
        side_built = true;
        // The new sf element is empty, so the remembered text must be too, or an equal text would
        // be taken for already written.
        side_fx_text.clear();
    }
    auto side = page.side;
    set_inner(ui.page, "sb", side(cursor));
    if (page.side_fx) {
        auto fx = page.side_fx;
        std::string t = fx(cursor);
        // The sb part is rewritten at each call, but sf only when its text differs, so the
        // elements inside sf live on while the cursor moves between rows with the same text.
        if (t != side_fx_text) {
            side_fx_text = t;
            set_inner(ui.page, "sf", t);
        }
    } else if (!side_fx_text.empty()) {
        side_fx_text.clear();
        set_inner(ui.page, "sf", "");
    }
}

void Menu::scroll_to_selected() { scroll_to_row(true); }

void Menu::scroll_to_row(bool lay_out) {
    if (!ui.page) return;
    // Rows that were just written have no positions until a layout has run, and the offsets below
    // would be wrong.
    if (lay_out) ui.page->update_layout();
    doc::Element* row = ui.page->get_element_by_id(row_id(cursor));
    doc::Element* rows = ui.page->get_element_by_id("rows");
    if (!row || !rows) return;
    float top = row->offset_top(), height = row->offset_height();
    float view = rows->client_height(), s = rows->scroll_top();
    // Scrolls no further than needed to bring the whole row into view. With a view of 300 at
    // scroll 0, a row at 320 with a height of 40 ends at 360, so the list scrolls to 60.
    if (s > top) rows->set_scroll_top(top);
    else if (top + height > s + view) rows->set_scroll_top(top + height - view);
}

void Menu::render_note() {
    std::string text;
    // While a key is awaited, its prompt takes the place of the note, whichever row is selected.
    if (key_wait) {
        set_inner(ui.page, "note", "<span class=\"key\">" + escape_html(key_wait_prompt) + "</span>");
        return;
    }
    const MenuPage& page = top();
    // The selected row's help goes before the page's note. The cast turns a negative cursor into a
    // huge number, so that case falls back to the note as well.
    if (size_t(cursor) < page.items.size() && !page.items[size_t(cursor)].help.empty())
        text = page.items[size_t(cursor)].help;
    else
        text = page.note;
    set_inner(ui.page, "note", escape_html(text));
}

void Menu::select_row(int index) {
    if (pages.empty()) return;
    const MenuPage& page = pages.back();
    if (index < 0 || size_t(index) >= page.items.size() || page.items[size_t(index)].info || index == cursor) return;
    if (ui.page) {
        // Moves the class between two existing elements instead of writing the rows again. The old
        // row is found through cursor, so this must come before cursor changes.
        if (doc::Element* e = ui.page->get_element_by_id(row_id(cursor))) e->set_class("selected", false);
        if (doc::Element* e = ui.page->get_element_by_id(row_id(index))) e->set_class("selected", true);
    }
    // Set before the side box and the note are drawn, since both read it.
    cursor = index;
    if (page.side) render_side_box();
    render_note();
    // The rows stand where the last layout put them: the selected class changes no row's height, and
    // the note and the side box lie outside the list. So no layout here; the next frame does one.
    scroll_to_row(false);
}

void Menu::move_selection(int delta) {
    if (pages.empty()) return;
    const auto& items = pages.back().items;
    int n = int(items.size());
    if (n <= 0) return;
    int at = cursor;
    // At most n tries, so a page made up of info rows alone leaves the cursor where it is.
    for (int k = 0; k < n; ++k) {
        // Goes round in both directions: with 5 rows, -1 from row 0 gives (-1 + 5) % 5 = 4. An
        // info row is passed by adding delta once more.
        at = ((at + delta) % n + n) % n;
        if (!items[size_t(at)].info) {
            select_row(at);
            return;
        }
    }
}

void Menu::change_selected(int step) {
    if (pages.empty() || size_t(cursor) >= pages.back().items.size()) return;
    auto change = pages.back().items[size_t(cursor)].change;
    if (!change) return;
    run([&] { change(step); });
}

void Menu::remove_selected() {
    if (pages.empty() || size_t(cursor) >= pages.back().items.size()) return;
    auto remove = pages.back().items[size_t(cursor)].remove;
    if (!remove) return;
    run([&] { remove(); });
}

void Menu::activate_selected() {
    if (pages.empty() || size_t(cursor) >= pages.back().items.size()) return;
    const MenuItem& item = pages.back().items[size_t(cursor)];
    if (item.activate) {
        auto activate = item.activate;
        run([&] { activate(); });
    } else if (item.change) {
        // A row that has no action of its own steps its value forward by one instead.
        change_selected(1);
    }
}

// Steps the value and goes round to the other end when it is held at this one. An unchanged text
// is taken as a held end, and the value is then stepped the other way until it stops changing.
// With 1, 2, 3 held at 3, a step of +1 changes nothing, so it walks back through 2 to 1 and stays
// there.
void Menu::change_with_wrap(int step) {
    // Stands for a row that no longer exists. An empty string wouldn't do, as that is what a row
    // without a value gives.
    static const std::string gone = "\x01gone";
    auto value_text = [this]() -> std::string {
        if (pages.empty() || size_t(cursor) >= pages.back().items.size()) return gone;
        const MenuItem& item = pages.back().items[size_t(cursor)];
        return item.value ? item.value() : std::string();
    };
    // A list that goes round by itself may hold two equal texts (two pads of one model): the
    // text alone can't tell its step from a held end.
    if (!pages.empty() && size_t(cursor) < pages.back().items.size() && pages.back().items[size_t(cursor)].wraps)
        return change_selected(step);
    std::string before = value_text();
    change_selected(step);
    // This also ends the call when the step removed the row, since the marker differs from the
    // earlier text.
    if (value_text() != before) return;
    // The limit keeps a value that changes at every step from holding the loop forever.
    for (int i = 0; i < 64; ++i) {
        std::string v = value_text();
        // A change function may close or replace pages, so the row is checked again before each
        // step back.
        if (v == gone) return;
        change_selected(-step);
        if (value_text() == v) return;
    }
}

void Menu::wait_for_key(std::string prompt, KeyWait wait) {
    key_wait_prompt = std::move(prompt);
    key_wait = std::move(wait);
    // Drawn after key_wait is set, because render_note shows the prompt only while a wait is on.
    render_note();
}

}  // namespace ui
