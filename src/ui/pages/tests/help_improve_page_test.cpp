// The first-run question: its two answers, leaving it without one, and when it is due.
#include "ui/pages/help_improve_page.hpp"

#include "tools/settings.hpp"
#include "ui/pages/shared_rows.hpp"
#include "ui/pages/tests/page_rows.hpp"

#include <gtest/gtest.h>

using namespace ui;
using namespace ui::test;

TEST(HelpImprovePage, EachAnswerStoresItsValueAndClosesTheMenu) {
    struct Case {
        const char* row;
        int32_t before, after;
        const char* line;
    };
    // -1 is never answered. A stored 1 is asked about again, and Yes raises it to 2. No stores 0.
    // Each answer also writes one settings line.
    const Case cases[] = {
        {"Yes, send them", -1, 2, "settings: reports: yes (sent by the game)\n"},
        {"Yes, send them", 1, 2, "settings: reports: yes (sent by the game)\n"},
        {"No", -1, 0, "settings: reports: no\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " from " + std::to_string(c.before));
        StartedMenu m;
        tools::Settings settings;
        settings.send_reports = c.before;
        bool changed = false;
        std::string lines;
        // With a page underneath, the check on `menu_open` tells closing the whole menu from
        // merely going back one page.
        m.menu.open(MenuPage("", "", {MenuItem("Resume", "")}));
        m.menu.push(build_help_improve_page(m.menu, settings, changed, [&](const std::string& l) { lines += l; }));
        EXPECT_EQ(m.menu.top().note, kReportsText);
        EXPECT_EQ(labels(m.menu), (std::vector<std::string>{"Yes, send them", "No"}));
        select(m.menu, c.row);
        m.menu.activate_selected();
        EXPECT_EQ(settings.send_reports, c.after);
        EXPECT_TRUE(changed);
        EXPECT_EQ(lines, c.line);
        EXPECT_FALSE(m.menu.menu_open);
        // The answer stands: it isn't asked again.
        EXPECT_FALSE(reports_question_due(settings.send_reports, true, false, true, false));
    }
}

TEST(HelpImprovePage, BackAnswersNothing) {
    StartedMenu m;
    tools::Settings settings;
    bool changed = false;
    // The title is there to recognise the page that Escape returns to.
    m.menu.open(MenuPage("Quarrend", "", {MenuItem("Resume", "")}));
    // The callback for the settings line can be left out, as here.
    m.menu.push(build_help_improve_page(m.menu, settings, changed));
    m.menu.handle_event(key(SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(m.menu.top().title, "Quarrend");
    // Still the default -1, so leaving without an answer keeps the question due for another time.
    EXPECT_EQ(settings.send_reports, -1);
    EXPECT_FALSE(changed);
}

TEST(HelpImprovePage, TheQuestionIsDueOnlyWhenNeverAnsweredAndNothingElseIsOn) {
    struct Case {
        int32_t reports;
        bool service, frames, built, open, due;
    };
    // The first two rows are the due ones: -1 or 1 stored, service and build there, no frames and
    // nothing open. Each later row differs from the first in one input, so a failure points at the
    // condition that broke.
    const Case cases[] = {
        {-1, true, false, true, false, true},  {1, true, false, true, false, true},
        {0, true, false, true, false, false},  {2, true, false, true, false, false},
        {-1, false, false, true, false, false}, {-1, true, true, true, false, false},
        {-1, true, false, false, false, false}, {-1, true, false, true, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reports_question_due(c.reports, c.service, c.frames, c.built, c.open), c.due)
            << c.reports << c.service << c.frames << c.built << c.open;
}
