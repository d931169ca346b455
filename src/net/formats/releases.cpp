// Release versions and the choice of the release to offer. The tag names a file that the update
// download writes, and the addresses are opened in the browser or downloaded, so both are checked
// before a release is taken.
#include "net/formats/releases.hpp"

#include "platform/web_address.hpp"

namespace net {

namespace {

// Turns version texts into numbers and a suffix, orders them, and walks a parsed release list for
// the newest entry that may be offered to a running version. pick_release drives the rest: it
// strips and checks each tag, compares it with the running version and with the best so far, then
// matches the listed files against the name built for this platform. A release is chosen before
// its files are looked at, so one without usable files can still be returned, with its asset_name
// empty.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string_view without_v(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    return text;
}

// A version that may stand in a file name: at most 64 ASCII letters, digits, '.', '-' and '+'
// (so no "/", no "..", nothing a path or a shell would read).
bool is_file_name_version(std::string_view version) {
    // An empty version passes here; in pick_release it then gets an empty file name and so nothing
    // to install.
    if (version.size() > 64) return false;
    for (char c : version)
        if (!(is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+'))
            return false;
    return true;
}

// The reader keeps true as 1.0 in number, so the kind has to be checked as well: a plain number 1
// isn't true.
bool is_true(const Json& j) { return j.kind == Json::Kind::boolean && j.number != 0.0; }

std::string safe_address(const Json& j) {
    const std::string& s = j.string_value();
    return platform::is_safe_web_address(s) ? s : std::string();
}

}  // namespace

// "v1.2.3-Beta4" gives 1, 2, 3, pre_release, the suffix "beta" and the suffix number 4. Whatever
// follows the suffix number is ignored: "1.0-rc1.2" ends at "rc" and 1.
Version parse_version(std::string_view text) {
    Version v;
    text = without_v(text);
    std::size_t pos = 0;
    const std::size_t n = text.size();
    std::uint32_t* numbers[3] = {&v.major, &v.minor, &v.patch};
    for (int k = 0; k < 3; ++k) {
        std::uint32_t value = 0;
        while (pos < n && is_digit(text[pos])) value = value * 10 + std::uint32_t(text[pos++] - '0');
        *numbers[k] = value;
        if (pos >= n) return v;
        // A suffix may come before all three numbers are there: "1.2-rc1" stops here at the '-'
        // with patch still 0.
        if (text[pos] != '.') break;
        ++pos;  // after the third number the point is stepped over too
    }
    if (pos >= n || (text[pos] != '-' && text[pos] != '+')) return v;
    v.pre_release = text[pos++] == '-';
    while (pos < n && !is_digit(text[pos])) v.suffix.push_back(lower(text[pos++]));
    while (pos < n && is_digit(text[pos])) v.suffix_number = v.suffix_number * 10 + std::uint32_t(text[pos++] - '0');
    return v;
}

int compare_versions(std::string_view a_text, std::string_view b_text) {
    const Version a = parse_version(a_text);
    const Version b = parse_version(b_text);
    auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = order(a.major, b.major)) return c;
    if (int c = order(a.minor, b.minor)) return c;
    if (int c = order(a.patch, b.patch)) return c;
    // With equal numbers the version with '-' is the older one: 1.2.0-rc1 comes before 1.2.0 and
    // also before 1.2.0+5.
    if (a.pre_release != b.pre_release) return a.pre_release ? -1 : 1;
    const std::size_t common = a.suffix.size() < b.suffix.size() ? a.suffix.size() : b.suffix.size();
    for (std::size_t i = 0; i < common; ++i)
        if (int c = order(static_cast<unsigned char>(a.suffix[i]), static_cast<unsigned char>(b.suffix[i]))) return c;
    // A suffix that is only the beginning of the other is older. Equal suffixes leave it to their
    // numbers, compared as values, so rc2 is older than rc10.
    if (int c = order(a.suffix.size(), b.suffix.size())) return c;
    return order(a.suffix_number, b.suffix_number);
}

bool is_pre_release(std::string_view text) { return parse_version(text).pre_release; }

// Holds for "1.4.0-dev", "1.4.0-dev12" and "1.4.0+Dev", but not for "1.4.0-dev.3", whose suffix is
// "dev." with the point.
bool is_dev_version(std::string_view text) { return parse_version(text).suffix == "dev"; }

std::string_view platform_name() { return "linux-x64"; }

std::string release_asset_name(std::string_view version) {
    if (version.empty()) return {};
    const std::string_view platform = platform_name();
    std::string name = "quarrend-";
    name += version;
    name += '-';
    name += platform;
    name += platform.starts_with("linux") ? ".tar.gz" : ".zip";
    return name;
}

std::optional<Release> pick_release(const Json& releases, std::string_view running) {
    std::optional<Release> chosen;
    if (releases.kind != Json::Kind::array) return chosen;
    const bool running_pre_release = is_pre_release(running);
    for (const Json& r : releases.items) {
        if (is_true(r["draft"])) continue;
        const std::string& tag = r["tag_name"].string_value();
        if (tag.empty()) continue;
        const std::string_view version = without_v(tag);
        if (!is_file_name_version(version)) continue;
        if (is_true(r["prerelease"]) && !running_pre_release) continue;
        // Only a strictly newer version goes on, so the running version itself is never offered.
        if (compare_versions(version, running) != 1) continue;
        if (chosen && compare_versions(version, chosen->version) != 1) continue;

        // Starting afresh keeps the file fields of an earlier candidate out of this one. From here
        // on, each continue leaves this release chosen but without a file to install.
        chosen = Release{};
        chosen->version = version;
        chosen->page_url = safe_address(r["html_url"]);

        const std::string name = release_asset_name(version);
        const Json& assets = r["assets"];
        if (name.empty() || assets.kind != Json::Kind::array) continue;
        const std::string sig_name = name + ".sig";
        const Json* asset = nullptr;
        const Json* signature = nullptr;
        for (const Json& a : assets.items) {  // a later match replaces an earlier one
            const std::string& n = a["name"].string_value();
            if (n == name) asset = &a;
            if (n == sig_name) signature = &a;
        }
        if (!asset || !signature) continue;
        // An entry that gives no state is accepted; one that gives a state must be fully uploaded.
        const std::string& state = (*asset)["state"].string_value();
        if (!state.empty() && state != "uploaded") continue;

        chosen->asset_name = name;
        chosen->download_url = safe_address((*asset)["browser_download_url"]);
        // Truncated to 64 bits only when it fits: a negative, huge or NaN size reads as none.
        const Json& size = (*asset)["size"];
        if (size.kind == Json::Kind::number && size.number >= 0.0 && size.number < 18446744073709551616.0)
            chosen->size = static_cast<std::uint64_t>(size.number);
        chosen->digest = (*asset)["digest"].string_value();
        chosen->signature_url = safe_address((*signature)["browser_download_url"]);
        // Clearing the name alone marks the release as not installable; page_url stays, so its
        // page can still be shown.
        if (chosen->download_url.empty() || chosen->signature_url.empty() || chosen->size == 0)
            chosen->asset_name.clear();
    }
    return chosen;
}

}  // namespace net
