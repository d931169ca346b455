// The text box, the code box with its on-screen keyboard, and the QR code beside the rows.
#include "ui/menu_ui.hpp"

#include <qrcodegen.hpp>

#include <cstdio>

namespace ui {

// Rebuilds the whole box from typed on each call, so a change to the input shows only after this
// runs. Does nothing unless the top page has a text input.
void Menu::render_text_box() {
    if (pages.empty() || !pages.back().text) return;
    const MenuPage& page = pages.back();
    const TextInput& input = *page.text;
    // Escaping comes before the line breaks go in: a typed "<b>" shows as text, while the <br/>
    // tags added below stay markup.
    std::string s = escape_html(input.typed);
    if (input.multi_line) {
        std::string broken;
        for (char c : s) {
            if (c == '\n') broken += "<br/>";
            else broken += c;
        }
        s = std::move(broken);
    }
    set_inner(ui.page, "rows", std::string("<div id=\"textbox\"") + (input.multi_line ? " class=\"multi\"" : "") + ">" +
                                   s + "<span class=\"tcursor\">|</span></div>");
    set_inner(ui.page, "note", escape_html(page.note));
}

// Walks the text one UTF-8 character at a time and takes or drops each one whole, so the byte
// limit never splits a character.
void Menu::type_text(const std::string& text) {
    if (pages.empty() || !pages.back().text) return;
    TextInput& input = *pages.back().text;
    for (size_t i = 0; i < text.size();) {
        uint8_t lead = uint8_t(text[i]);
        // The lead byte gives the length: 0xC3 means 2, 0xE2 means 3. A stray continuation byte
        // counts as 1.
        size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
        // A sequence cut short at the end takes the bytes that are left; without this, i would run
        // past the text.
        len = std::min(len, text.size() - i);
        std::string ch = text.substr(i, len);
        i += len;
        if (len == 1) {
            char c = ch[0];
            if (c == '\r') continue;
            if (c == '\n' && !input.multi_line) continue;
            // Done before the allowed check, so a digits-only box drops a tab because it lacks the
            // space.
            if (c == '\t') ch[0] = ' ';
            if (!input.allowed.empty() && input.allowed.find(ch[0]) == std::string::npos) continue;
        } else if (!input.allowed.empty()) {
            // The allowed set is matched byte by byte, so with one set no multi-byte character
            // gets in.
            continue;
        }
        // Stops rather than skips: with "abc" in a 4-byte box, a two-byte character would make 5,
        // and a "z" after it is lost too.
        if (input.typed.size() + ch.size() > input.max_bytes) break;
        input.typed += ch;
    }
    render_text_box();
}

// The caller must have checked that the top page has a code input. The label is escaped but
// classes go in raw, each with its leading space.
void Menu::key_span(std::string& out, int index, const std::string& label, const std::string& classes) {
    const CodeInput& input = *pages.back().code;
    out += "<span class=\"ckey" + classes + (index == input.key_cursor ? " sel" : "") + "\" id=\"k" +
           std::to_string(index) + "\">" + escape_html(label) + "</span>";
}

// Key indexes run through the alphabet, then n is DELETE and n + 1 the action key. With 32
// characters the last two are k32 and k33.
void Menu::render_code_box() {
    if (pages.empty() || !pages.back().code) return;
    const MenuPage& page = pages.back();
    const CodeInput& input = *page.code;
    int n = int(input.alphabet.size());
    std::string out = "<div id=\"codebox\">";
    for (size_t i = 0; i < input.slots; ++i) {
        // In a full code no slot index equals the entered length, so no slot is marked current.
        out += std::string("<span class=\"slot") + (i == input.entered.size() ? " cur" : "") + "\">";
        out += i < input.entered.size() ? escape_html(input.entered.substr(i, 1)) : "&nbsp;";
        out += "</span>";
    }
    out += "</div>";
    for (int i = 0; i < n; ++i) {
        if (i % 8 == 0) out += "<div class=\"krow\">";
        char c = input.alphabet[size_t(i)];
        if (c == ' ') key_span(out, i, "SPACE", " space");
        else key_span(out, i, std::string(1, c), "");
        // Closes a row after its eighth key or the last one: 10 keys close at 7 and 9.
        if (i % 8 == 7 || i == n - 1) out += "</div>";
    }
    out += "<div class=\"krow\">";
    key_span(out, n, "DELETE", " wide");
    key_span(out, n + 1, input.action, input.entered.size() < input.minimum ? " wide" : " wide ready");
    out += "</div>";
    set_inner(ui.page, "rows", out);
    set_inner(ui.page, "note", escape_html(page.note));
}

void Menu::type_code(const std::string& text) {
    if (pages.empty() || !pages.back().code) return;
    CodeInput& input = *pages.back().code;
    for (char c : text) {
        if (input.entered.size() >= input.slots) break;
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (input.alphabet.find(c) != std::string::npos) input.entered += c;
    }
    // Overrides the cursor press_key has just set, so filling the last slot lands on the action
    // key.
    if (input.entered.size() == input.slots) input.key_cursor = int(input.alphabet.size()) + 1;
    render_code_box();
}

// Acts by index: below n types a character, n deletes one, anything higher submits if the code is
// long enough. A negative index only redraws.
void Menu::press_key(int index) {
    if (pages.empty() || !pages.back().code) return;
    // Held for the whole call: the submit function may replace the page that owns it.
    std::shared_ptr<CodeInput> input = pages.back().code;
    int n = int(input->alphabet.size());
    input->key_cursor = index;
    if (index < 0) {
        render_code_box();
    } else if (index < n) {
        type_code(std::string(1, input->alphabet[size_t(index)]));
    } else if (index == n) {
        if (!input->entered.empty()) input->entered.pop_back();
        render_code_box();
    } else if (input->entered.size() >= input->minimum && input->submit) {
        // Copies, so the call keeps its function and text even if it changes the input's own
        // fields.
        auto submit = input->submit;
        const std::string code = input->entered;
        submit(code);
        // Submitting may have closed the menu or put another page on top, so the whole current
        // page is drawn, not this code box.
        if (menu_open) render_page();
    } else {
        render_code_box();
    }
}

// Treats the keyboard as rows of 8 columns plus a bottom row, where DELETE spans columns 0 to 3
// and the action key 4 to 7. Both directions wrap.
void Menu::move_key_cursor(int dx, int dy) {
    if (pages.empty() || !pages.back().code) return;
    CodeInput& input = *pages.back().code;
    int n = int(input.alphabet.size());
    int rows = (n + 7) / 8;
    int row, column, new_column;
    if (input.key_cursor >= 0 && input.key_cursor < n) {
        row = input.key_cursor / 8;
        column = input.key_cursor % 8;
        new_column = (column + 8 + dx) % 8;
    } else {
        row = rows;
        column = input.key_cursor == n ? 0 : 4;
        // A sideways step here jumps four columns, to the other wide key: left from DELETE gives
        // (0 + 8 - 4) % 8 = 4.
        new_column = ((column + 8 + 4 * dx) % 8 + 8) % 8;
    }
    // The bottom row counts in the wrap: up from row 0 with 4 letter rows gives row 4.
    int new_row = ((row + dy + rows + 1) % (rows + 1) + rows + 1) % (rows + 1);
    if (new_row == rows) input.key_cursor = new_column < 4 ? n : n + 1;
    else input.key_cursor = std::min(n - 1, new_row * 8 + new_column);
    render_code_box();
}

std::string Menu::qr_markup(const std::string& text) {
    try {
        qrcodegen::QrCode qr = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
        int size = qr.getSize();
        std::string out;
        // Each module's span takes 24 characters; the two spare per module cover the row wrappers.
        out.reserve(size_t(size + 4) * size_t(size + 4) * 26);
        // Starts two modules outside the code: getModule answers false out there, which draws the
        // light border.
        for (int y = -2; y < size + 2; ++y) {
            out += "<div class=\"qrrow\">";
            for (int x = -2; x < size + 2; ++x)
                out += qr.getModule(x, y) ? "<span class=\"qm\"></span>" : "<span class=\"ql\"></span>";
            out += "</div>";
        }
        return out;
    } catch (const qrcodegen::data_too_long&) {
        // The text comes from outside (the code host's answer): no code rather than no menu.
        if (text != qr_failed_) {
            // Remembered so that redrawing the same text doesn't log again.
            qr_failed_ = text;
            std::printf("quarrend: a QR code can't hold %zu bytes: none drawn\n", text.size());
        }
        return {};
    }
}

}  // namespace ui
