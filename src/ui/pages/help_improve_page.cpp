// The first-run question: see help_improve_page.hpp.
#include "ui/pages/help_improve_page.hpp"

#include "tools/settings.hpp"
#include "ui/pages/shared_rows.hpp"

namespace ui {

MenuPage build_help_improve_page(Menu& menu, tools::Settings& settings, bool& settings_changed,
                                 const std::function<void(const std::string&)>& print) {
    // The answers run long after this call returns, so they capture pointers; menu, settings and
    // flag must outlive the page.
    Menu* m = &menu;
    tools::Settings* s = &settings;
    bool* changed = &settings_changed;
    // Makes one answer's action. It keeps `said` as a bare pointer, so pass only string literals.
    auto answer = [m, s, changed, print](int32_t value, const char* said) {
        return [m, s, changed, print, value, said] {
            // Both stored answers, 2 and 0, fall outside what reports_question_due asks about, so
            // an answered question isn't due again.
            s->send_reports = value;
            *changed = true;
            say(print, std::string("settings: reports: ") + said + "\n");
            m->close();
        };
    };
    std::vector<MenuItem> rows;
    rows.emplace_back("Yes, send them",
                      "Sent between games, never during a network game. You can change this in Game or Network play.",
                      nullptr, nullptr, answer(2, "yes (sent by the game)"));
    rows.emplace_back("No", "Nothing is sent. Problems are still saved here, for Report a problem.", nullptr, nullptr,
                      answer(0, "no"));
    return MenuPage("Help improve the game?", kReportsText, std::move(rows));
}

bool reports_question_due(int32_t send_reports, bool have_report_service, bool frames_mode, bool menu_built,
                          bool menu_open) {
    // A stored 1 counts as unanswered, just as a negative value does, while 0 and 2 settle it.
    return (send_reports < 0 || send_reports == 1) && have_report_service && !frames_mode && menu_built && !menu_open;
}

}  // namespace ui
