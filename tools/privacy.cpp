/*
 * Replaces internet addresses and account names in a text, in two passes. The first cuts out runs
 * of hexadecimal digits, dots and colons and judges each run as a whole by its counts of dots and
 * colons. The second works on the first one's result and looks for the account name right after a
 * home folder prefix. Nothing is kept between calls, and text that fits no rule is copied as it
 * stands.
 */
#include "tools/privacy.hpp"

#include <cstdlib>

namespace tools::report {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool token_char(char c) { return is_hex(c) || c == ':' || c == '.'; }

// What a token becomes; trailing dots (a sentence's full stop) are not part of an address.
std::string classify(const std::string& whole) {
    size_t len = whole.size();
    while (len > 0 && whole[len - 1] == '.') --len;
    std::string token = whole.substr(0, len);
    // Put back after a replacement, so that an address at the end of a sentence keeps its full
    // stop.
    std::string tail = whole.substr(len);
    if (token.empty()) return whole;

    int dots = 0, colons = 0;
    bool letter = false, only_dec_dots = true;
    for (char c : token) {
        if (c == '.') ++dots;
        else if (c == ':') ++colons;
        else if (!is_dec(c)) letter = true;
        if (!is_dec(c) && c != '.') only_dec_dots = false;
    }
    if (only_dec_dots && dots == 3) return "x.x.x.x" + tail;
    if (colons == 1 && dots == 3) {
        size_t colon = token.find(':');
        std::string host = token.substr(0, colon), port = token.substr(colon + 1);
        // The port may hold digits only, so all three dots have to stand before the colon. An
        // empty port passes too and leaves "x.x.x.x:".
        bool host_ok = !host.empty() && host.back() != '.' && host.find_first_not_of("0123456789.") == std::string::npos;
        bool port_ok = port.find_first_not_of("0123456789") == std::string::npos;
        if (host_ok && port_ok) return "x.x.x.x:" + port + tail;
        return whole;
    }
    if (colons < 2) return whole;
    // "12:34:56" has two colons but neither a letter nor "::", so a clock time stays; "a:b::c" is
    // replaced.
    if (token.size() > 5 && (letter || token.find("::") != std::string::npos)) return "x:x::x" + tail;
    return whole;
}

std::string scrub_addresses(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        bool starts = (is_hex(c) || c == ':') && (i == 0 || !token_char(text[i - 1]));
        if (!starts) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t j = i;
        bool marks = false;  // a dot or a colon: only such a token can be an address
        while (j < text.size() && token_char(text[j])) {
            marks = marks || text[j] == '.' || text[j] == ':';
            ++j;
        }
        if (marks)
            out += classify(text.substr(i, j - i));
        else
            out.append(text, i, j - i);
        i = j;
    }
    return out;
}

bool ends_name(const std::string& text, size_t at) {
    // A path may end with the name, so the end of the text closes it too.
    if (at >= text.size()) return true;
    char c = text[at];
    return c == '\\' || c == '/' || c == ' ' || c == '"' || c == '\n' || c == '\r';
}

}  // namespace

std::string scrub_private(const std::string& text) {
    std::string out = scrub_addresses(text);
    for (const char* var : {"USERNAME", "USER"}) {
        const char* value = std::getenv(var);
        if (!value || !*value) continue;
        for (const char* prefix : {"Users\\", "Users/", "home/"}) {
            std::string needle = std::string(prefix) + value;
            std::string replacement = std::string(prefix) + "<user>";
            size_t pos = 0;
            while ((pos = out.find(needle, pos)) != std::string::npos) {
                if (ends_name(out, pos + needle.size())) {
                    out.replace(pos, needle.size(), replacement);
                    // The search goes on behind the replacement, so the loop ends even if the name
                    // is itself "<user>".
                    pos += replacement.size();
                } else {
                    pos += 1;  // a longer name (bobby for bob): look again just after
                }
            }
        }
    }
    return out;
}

}  // namespace tools::report
