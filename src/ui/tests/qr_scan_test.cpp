// The QR code as the CPU rasteriser draws it, read back by a real scanner (zbarimg): any text, and
// the login page's address.
#include "menu_fixture.hpp"
#include "tools/settings.hpp"
#include "ui/pages/report_script.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <unistd.h>

using namespace ui;
using namespace ui::test;

namespace {

// Returns the scanner's raw output, or an empty string if it cannot be started or finds no code.
// The timeout keeps a stuck scanner from blocking the run beyond 60 seconds.
std::string scan(const std::string& png) {
    std::string cmd = "timeout 60 zbarimg --nodbus --raw -q -Sbinary " + png + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        // Output is appended by length rather than as a C string, so bytes of any value survive.
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(QrScan, TheDrawnCodeReadsBackExactly) {
    if (access("/usr/bin/zbarimg", X_OK) != 0) GTEST_SKIP() << "no zbarimg here";
    // The start is 42 characters and each round adds 32, so nine rounds give 330, cut to exactly
    // 300: a long text that needs a dense code.
    std::string address = "https://example.invalid/login/device?code=";
    while (address.size() < 300) address += "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    address.resize(300);
    // The literal is split before the "e" because a hex escape takes in every hex digit after it,
    // and e is one.
    const std::string texts[] = {"WDJB-MJHT", address, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        StartedMenu m;
        MenuPage page("Log in", "", {MenuItem("Code", "")});
        page.qr = text;
        m.menu.open(page);
        m.menu.draw_menu_frame(nullptr, nullptr, 1280, 720);
        // The process id keeps test processes running side by side from overwriting each other's
        // picture.
        std::string png = (std::filesystem::temp_directory_path() / ("ui-qr-" + std::to_string(getpid()) + ".png")).string();
        ASSERT_TRUE(doc::write_png_file(png, 1280, 720, m.raster->pixels()));
        std::string got = scan(png);
        std::filesystem::remove(png);
        // The scanner ends its output with a newline. One is removed and no more, so the
        // comparison stays exact.
        if (!got.empty() && got.back() == '\n') got.pop_back();
        EXPECT_EQ(got, text);
    }
}

}  // namespace

// The login page's code, drawn once the scripted flow has its address, reads back as the address.
TEST(QrScan, TheLoginPagesCodeIsItsAddress) {
    if (access("/usr/bin/zbarimg", X_OK) != 0) GTEST_SKIP() << "no zbarimg here";
    const std::string address = "https://github.com/login/device";
    ReportScript script;
    script.login = {{ReportScript::LoginStep::code, 0, "WDJB-MJHT", address}};
    auto fake = std::make_shared<ScriptedReports>(script);
    auto state = std::make_shared<ReportState>();
    StartedMenu m;
    NoticeBoard notices;
    tools::Settings settings;
    bool changed = false;
    const ReportPagesInputs in{m.menu, settings, changed, state, fake, ReportAction{state, fake, nullptr, notices, m.menu}};
    m.menu.open(report_problem_page(in));
    m.menu.push(github_login_page(in, true));
    // Waits for the scripted login to finish, at most 2000 * 5 ms = 10 seconds, before the state
    // is read.
    for (int i = 0; i < 2000 && state->logging_in; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(state->logging_in);
    // Brings the finished login's result into the open pages; the frame must be drawn after this
    // to show the code.
    refresh_report_pages(in);
    m.menu.draw_menu_frame(nullptr, nullptr, 1280, 720);
    std::string png = (std::filesystem::temp_directory_path() / ("ui-login-qr-" + std::to_string(getpid()) + ".png")).string();
    ASSERT_TRUE(doc::write_png_file(png, 1280, 720, m.raster->pixels()));
    std::string got = scan(png);
    std::filesystem::remove(png);
    if (!got.empty() && got.back() == '\n') got.pop_back();
    EXPECT_EQ(got, address);
}
