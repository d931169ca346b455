// qdev update-check, update-download and github-login: the update check, the release download
// with its checks, and the device-flow login, each as the program runs them, printed.
#include <chrono>
#include <cstdio>
#include <thread>

#include "qdev/qdev.hpp"
#include "update/device_login.hpp"
#include "update/download.hpp"
#include "update/update_check.hpp"

namespace {

// Runs the update check, the release download and the login from the command line and prints how
// each one goes. Both update commands go through run_check, which turns a check running in the
// background into a plain call; the download command then passes the release it found to a
// Download and follows its state to the end. The login works through callbacks that log_in is
// given, and its exit code tells whether the granting one was called.
struct CheckOptions {
    std::string url, running = "0.2.1";
};

void check_table(qdev::OptionTable& t, CheckOptions& o) {
    t.word("URL", "the release list's https address", o.url).required();
    t.value("--running", "V", "the version that asks (0.2.1 by default)", o.running);
}

// Starts the check, polls it every 10 ms and reads the results only when it is done. No time limit
// is set here. An empty result has two meanings, a failed check or no newer release, so callers
// must look at error to tell them apart.
std::optional<net::Release> run_check(const std::string& url, const std::string& running, std::string& error) {
    net::UpdateCheck check;
    check.start(running, url);
    while (!check.done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    error = check.error();
    return check.release();
}

int update_check(CheckOptions& o) {
    std::string error;
    const auto release = run_check(o.url, o.running, error);
    // Tested before the release, since a failed check would otherwise be reported as "no newer
    // release" with exit code 0.
    if (!error.empty()) {
        std::printf("the update check: %s\n", error.c_str());
        return 1;
    }
    // Having nothing newer is a normal outcome here and gives 0; update_download returns 1 for it,
    // because nothing was staged.
    if (!release) {
        std::printf("no newer release\n");
        return 0;
    }
    std::printf("version %s is out (%s)\n", release->version.c_str(), release->page_url.c_str());
    // A release can come without an asset name, which is printed as "(none)".
    std::printf("asset %s, %llu bytes, from %s\n", release->asset_name.empty() ? "(none)" : release->asset_name.c_str(),
                (unsigned long long)release->size, release->download_url.c_str());
    return 0;
}

QDEV_COMMAND("update-check", "the update check over a release list: the release it would offer", CheckOptions,
             check_table, update_check);

struct DownloadOptions {
    std::string url, folder, key, running = "0.2.1";
};

void download_table(qdev::OptionTable& t, DownloadOptions& o) {
    t.word("URL", "the release list's https address", o.url).required();
    t.value("--folder", "DIR", "the update folder (DIR/download/staged gets the release)", o.folder).required();
    t.value("--key", "HEX", "the release key's public half (64 hexadecimal digits)", o.key).required();
    t.value("--running", "V", "the version that asks (0.2.1 by default)", o.running);
}

int update_download(DownloadOptions& o) {
    std::string error;
    const auto release = run_check(o.url, o.running, error);
    if (!release) {
        // The joined text is a temporary, which lives until the printf call is over, so its
        // c_str() is valid there.
        std::printf("%s\n", error.empty() ? "no newer release" : ("the update check: " + error).c_str());
        return 1;
    }
    // Indexed by the number of the DownloadState, so the order must follow that enum, and a new
    // state needs its name at the same place.
    static const char* const names[] = {"idle", "downloading", "checking", "ready", "failed"};
    net::install::Download download;
    download.start(*release, o.folder, o.key);
    // Starting from Idle means that "idle" is not printed for a download that has not moved yet.
    net::install::DownloadState seen = net::install::DownloadState::Idle;
    for (;;) {
        // Loaded once a pass, so the printing and the end test see the same value even if the
        // state changes in between. A state that lasts less than the 10 ms pause may not be
        // printed.
        const auto state = download.state.load();
        if (state != seen) {
            std::printf("%s\n", names[int(state)]);
            std::fflush(stdout);
            seen = state;
        }
        // Idle ends the loop too, so a download that is not running can't keep it going forever.
        if (state == net::install::DownloadState::Ready || state == net::install::DownloadState::Failed ||
            state == net::install::DownloadState::Idle)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    download.stop();
    // Only Ready gives 0; an end in Idle is reported on the failure line like Failed.
    if (download.state.load() == net::install::DownloadState::Ready) {
        std::printf("ready: %s\n", download.staged_folder().c_str());
        return 0;
    }
    std::printf("failed: %s\n", download.failure().c_str());
    return 1;
}

QDEV_COMMAND("update-download", "the newer release downloaded, checked and staged as the Update page does",
             DownloadOptions, download_table, update_download);

// The command has no options, but QDEV_COMMAND is still given an options type and a table, so both
// exist and are empty.
struct LoginOptions {};

void login_table(qdev::OptionTable&, LoginOptions&) {}

int github_login(LoginOptions&) {
    if (!net::github::login_available()) {
        std::printf("this build names no code host to log in to (QUARREND_GITHUB_WEB, QUARREND_GITHUB_API, "
                    "QUARREND_GITHUB_CLIENT_ID)\n");
        return 1;
    }
    // The callbacks change this through a reference and it is read right after log_in, so it must
    // be declared outside them and outlive the call.
    bool granted = false;
    net::github::LoginSink sink;
    sink.status = [](const std::string& s) { std::printf("%s\n", s.c_str()); };
    sink.code = [](const std::string& code, const std::string& address) {
        std::printf("code %s at %s\n", code.c_str(), address.c_str());
    };
    // The token stays here: never printed.
    sink.granted = [&](const std::string& login, const std::string&) {
        // Set nowhere else, so a login that ends in any other way returns 1. The token's parameter
        // has no name, which keeps this body from using it.
        granted = true;
        std::printf("logged in as %s\n", login.c_str());
    };
    // Sleeps on the thread that calls it, for the whole number of seconds asked for.
    sink.sleep = [](int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); };
    net::github::log_in(sink);
    return granted ? 0 : 1;
}

QDEV_COMMAND("github-login", "the device-flow login: the code, the address, the login (never the token)", LoginOptions,
             login_table, github_login);

}  // namespace
