// The Update page: see update_page.hpp.
#include "ui/pages/update_page.hpp"

#include "platform/web_address.hpp"
#include "ui/pages/shared_rows.hpp"
#include "ui/pages/stage_area.hpp"

#include <algorithm>
#include <cstdio>

namespace ui {

namespace {

// Changes the ASCII letters a to z alone, so digits, signs and the bytes of UTF-8 text pass
// through: "1.2b" becomes "1.2B".
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// The result is never empty, which update_folder relies on when it looks at the last character.
// "/opt/q/game" gives "/opt/q", "/game" gives "/", and a bare "game" gives ".".
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Rounds down: 199 of 200 bytes is 99. A total of 0, a size not known yet, gives 0 instead of a
// division by zero.
uint64_t percent_of(const DownloadStatus& d) { return d.total ? d.done * 100 / d.total : 0; }

// Counts a megabyte as 1,000,000 bytes and keeps one decimal: 12,345,678 becomes "12.3".
std::string megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(bytes) / 1e6);
    return text;
}

// Why this copy can't install the release; empty when it can.
std::string install_problem(const UpdatePageInputs& in, const net::Release& release) {
    // The first problem found is the one shown. With no release offered, the page passes an empty
    // one, whose empty asset_name ends the search at the second test at the latest.
    if (in.installs_off || !in.update.can_install_updates()) return "This build can't install updates itself.";
    if (release.asset_name.empty()) return "The release has no download for this computer.";
    const std::string program = in.update.program_path();
    // This has to come before folder_of, which would turn an empty path into "." and have the
    // wrong folder checked.
    if (program.empty()) return "The game can't find where its program is.";
    if (const std::string why = in.update.install_target_check(folder_of(program)); !why.empty())
        return "Can't install here: " + why + ".";
    return "";
}

}  // namespace

std::string update_folder(const std::string& program_path) {
    // Without this, folder_of would answer "." and the download would be sent to the working
    // directory.
    if (program_path.empty()) return "";
    const std::string folder = folder_of(program_path);
    // The root already ends in a slash, so "/game" gives "/quarrend-update" and not
    // "//quarrend-update".
    return folder + (folder.back() == '/' ? "" : "/") + "quarrend-update";
}

std::string update_state_text(const DownloadStatus& d) {
    switch (d.state) {
        case DownloadStatus::downloading: return d.total ? std::to_string(percent_of(d)) + "%" : "";
        case DownloadStatus::checking: return "Checking";
        case DownloadStatus::ready: return "Ready";
        case DownloadStatus::failed: return "Failed";
        default: return "";
    }
}

void install_offered_release(UpdateState& update, const net::Release& release, const std::string& folder, Menu& menu,
                             const std::function<MenuPage()>& build) {
    // The start comes first, so that the page made by build() reads the download's state as it is
    // after the start.
    update.start(release, folder);
    menu.replace(build());
}

MenuPage build_update_page(const UpdatePageInputs& in) {
    // The release and the status are each read once, so the rows of one page agree with each other
    // even while the updater's thread moves on.
    const net::Release release = in.update.release().value_or(net::Release{});
    const DownloadStatus d = in.update.download();
    const std::string& v = release.version;
    const std::string kept = "Your settings, saves, rankings and the translated game are kept. A game in progress "
                             "isn't: Save state (" +
                             hotkey_text(0, in.settings, in.pads) +
                             ") keeps your place first. The version before is kept too: Game > Go back.";
    Menu* menu = &in.menu;
    // Captures the release and folder as they were when the page was built, so Enter installs the
    // version the page names. The copy of `in` still refers to the same menu and updater, because
    // those members are references.
    const auto install = [in, release, folder = update_folder(in.update.program_path())] {
        install_offered_release(in.update, release, folder, in.menu, [in] { return build_update_page(in); });
    };

    std::vector<MenuItem> rows;
    if (const std::string problem = install_problem(in, release); !problem.empty()) {
        // A problem takes the place of the download rows whatever state the download is in; the
        // rows after the switch are still added.
        rows.emplace_back(problem, "", nullptr, nullptr, nullptr, true);
    } else if (in.network_game && in.network_game()) {
        rows.emplace_back("Install it after the network game", "Restarting would take you out of the room.", nullptr,
                          nullptr, nullptr, true);
    } else {
        switch (d.state) {
            case DownloadStatus::idle:
                rows.emplace_back("Install now",
                                  "Downloads version " + v + " (" + megabytes(release.size) +
                                      " MB), checks it, then restarts the game as it. " + kept,
                                  nullptr, nullptr, install);
                break;
            case DownloadStatus::downloading: {
                // The text is fixed when the row is made; it moves on because watch_download
                // builds the page again at each new percentage.
                MenuItem row("Downloading", "Enter stops it.",
                             [text = download_progress_text(d.done, d.total)] { return text; }, nullptr,
                             [in] {
                                 in.update.stop();
                                 in.menu.replace(build_update_page(in));
                             });
                // The bar stops at 100 even if more bytes arrive than were announced: 210 of 200
                // would be 105.
                row.progress = int(std::min<uint64_t>(percent_of(d), 100));
                rows.push_back(std::move(row));
                break;
            }
            case DownloadStatus::checking:
                rows.emplace_back("Checking the download...",
                                  "Its size, its SHA-256, the project's signature, and that it starts.");
                break;
            case DownloadStatus::ready:
                // Captures pointers to the objects behind the references, not to `in`, which may
                // be gone when the row is chosen. The request is written before running is
                // cleared, so a loop that sees running go false finds the request already there.
                rows.emplace_back("Restart as version " + v,
                                  "Downloaded and checked. The game closes and starts again as version " + v + ". " +
                                      kept,
                                  nullptr, nullptr, [menu, request = &in.restart_request, running = &in.running] {
                                      // The shutdown starts the new version.
                                      *request = 1;
                                      menu->close();
                                      running->store(false);
                                  });
                break;
            case DownloadStatus::failed:
                rows.emplace_back("Try again", "It failed: " + d.error + ".", nullptr, nullptr, install);
                rows.emplace_back("Failed: " + d.error, "", nullptr, nullptr, nullptr, true);
                break;
            default: break;  // a state the page doesn't know has no row
        }
    }
    // Shown only when the version tried is the one on offer. The test for an empty version matters
    // when there is no release, since v is then empty too and would match.
    if (const LastTry tried = in.update.last_try(); !tried.version.empty() && tried.version == v)
        rows.emplace_back("Tried at the last start: " + tried.outcome, "", nullptr, nullptr, nullptr, true);
    rows.emplace_back("What's new", "Opens its page on GitHub: what changed, and the downloads.", nullptr, nullptr,
                      [address = release.page_url] { platform::open_web_address(address); });
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Update to " + v, "This is version " + in.version + ".", std::move(rows));
}

void open_update_page(const UpdatePageInputs& in) { in.menu.push(build_update_page(in)); }

// Compares the download with what the last pass saw, so a repeated pass at the same state and
// percentage does nothing. Moving from 25 to 26 percent redraws once.
void watch_download(DownloadWatch& watch, const UpdatePageInputs& in, NoticeBoard& notices) {
    const DownloadStatus d = in.update.download();
    const uint64_t percent = percent_of(d);
    const std::optional<net::Release> offer = in.update.release();
    // A notice needs an offer for its version number, and is posted only on the pass where the
    // state changes.
    if (d.state != watch.state_seen && offer) {
        if (d.state == DownloadStatus::ready)
            post_notice(notices, "VERSION " + upper(offer->version) + " IS READY: RESTART AS IT IN THE MENU (ESC)", 8);
        else if (d.state == DownloadStatus::failed)
            post_notice(notices, "THE UPDATE TO " + upper(offer->version) + " FAILED: SEE THE MENU (ESC)", 8);
    }
    if (d.state != watch.state_seen || percent != watch.percent_seen) {
        watch.percent_seen = percent;
        Menu& menu = in.menu;
        // The stack is tested for being empty before top() is called below.
        if (menu.menu_open && menu.ui.page && !menu.pages.empty()) {
            // The page is recognised by its title, so this prefix must stay the same as the one
            // build_update_page gives it. Any other open page is only refreshed.
            if (offer && menu.top().title.starts_with("Update to "))
                menu.replace(build_update_page(in));
            else
                menu.refresh_page();
        }
    }
    // Stored last, because both comparisons above need the state of the previous pass.
    watch.state_seen = d.state;
}

}  // namespace ui
