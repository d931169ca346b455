// The issue's Markdown as the code host renders it (cmark-gfm 0.29, the host's own renderer), and
// the cuts that keep its texts under the host's limits.
#include "tools/reports/issue_text.hpp"

#include "report_files.hpp"
#include "tools/system_text.hpp"

#include <gtest/gtest.h>

using namespace reports_test;
using namespace tools::report;

namespace {

// Writes the Markdown to a file and returns the HTML that cmark-gfm prints for it. The --unsafe
// flag lets raw HTML such as the details tags through; without it the renderer leaves them out and
// the search for them would fail. A failed run is noted but does not stop the test, so the caller
// still gets the output.
std::string render(const std::string& markdown) {
    const std::string folder = testsupport::fresh_folder("cmark");
    write_file(folder + "in.md", markdown);
    const testsupport::RunResult r = testsupport::run_program({"/usr/bin/cmark-gfm", "--unsafe", folder + "in.md"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

// Overlapping matches count too, since the search resumes one character on: "aa" is found twice in
// "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The titles carry only the part of the system's version before " (". If there is no such part,
// find gives npos and substr keeps the whole text.
std::string os_name() {
    const std::string os = os_version();
    return os.substr(0, os.find(" ("));
}

}  // namespace

TEST(IssueText, RenderedByTheHostsRenderer) {
    const std::string data = testsupport::fresh_folder("issue");
    // A log that would break out of its block if pasted as it is: its fence would end the code
    // early, its tag would close the details, and the stars would turn bold.
    write_file(data + "quarrend.log", "line one\n```\n</details> **not bold**\n");
    write_file(data + "settings.ini", "scale = 2\n");
    const IssueText issue = build_issue(data, "Quarrend 0.2.1\n", "It froze @someone", "0.2.1");
    const std::string body = render(issue.body);
    EXPECT_EQ(count(body, "<strong>"), 1u) << body;  // "Version"
    EXPECT_EQ(count(body, "<pre><code class=\"language-text\">"), 1u) << body;
    EXPECT_NE(body.find("<details>"), std::string::npos);
    // The three bytes are a zero-width space (U+200B) after the @, so the name looks the same but
    // no longer reads as a mention.
    EXPECT_NE(body.find("@\xE2\x80\x8Bsomeone"), std::string::npos);
    ASSERT_EQ(issue.logs.size(), 2u);
    for (const std::string& log : issue.logs) {
        const std::string html = render(log);
        // The one bold text is the file's label; a log that escaped its block would add a second.
        EXPECT_EQ(count(html, "<strong>"), 1u) << html;
        EXPECT_EQ(count(html, "<pre><code"), 1u) << html;
        EXPECT_EQ(count(html, "</code></pre>"), 1u) << html;
    }
    // The log's own fence and markup stay inside the one block, its three backquotes as apostrophes.
    const std::string html = render(issue.logs[0]);
    EXPECT_NE(html.find("'''\n&lt;/details&gt; **not bold**"), std::string::npos) << html;
    EXPECT_EQ(issue.title, "It froze @\xE2\x80\x8Bsomeone (0.2.1, " + os_name() + ")");
}

TEST(IssueText, Titles) {
    const std::string data = testsupport::fresh_folder("issue-titles");
    // Only the first line counts, without its trailing spaces and carriage return, and a blank one
    // gives the stock title even when text follows. Up to 70 characters stay whole; 71 are cut to
    // 67 plus three dots, which makes 70 again.
    const std::pair<std::string, std::string> cases[] = {
        {"", "A report from the game"},
        {std::string(70, 'a'), std::string(70, 'a')},
        {std::string(71, 'a'), std::string(67, 'a') + "..."},
        {std::string(70, 'b') + "  \r\nsecond line", std::string(70, 'b')},
        {"  \r\nsecond", "A report from the game"},
    };
    for (const auto& [words, title] : cases) {
        const IssueText issue = build_issue(data, "Quarrend 0.2.1\n", words, "0.2.1");
        EXPECT_EQ(issue.title, title + " (0.2.1, " + os_name() + ")") << words;
    }
    EXPECT_EQ(build_issue(data, "", "", "0.2.1").body.substr(0, 18), "(no description)\n\n");
}

TEST(IssueText, LogsAndTheirOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> labels;
    };
    // At most four texts are attached. In the first case the fifth, quarrend-prev3.log, is
    // dropped; in the second the crash report takes the third place, so the settings come fourth
    // and quarrend-prev2.log is dropped.
    const Case cases[] = {
        {"no crash: four logs",
         {"quarrend.log", "quarrend-prev.log", "settings.ini", "quarrend-prev2.log", "quarrend-prev3.log"},
         {"quarrend.log (this run)", "quarrend-prev.log (the run before)", "settings.ini",
          "quarrend-prev2.log (2 runs before)"}},
        {"a crash: the settings fourth",
         {"quarrend.log", "quarrend-prev.log", "crash-20270101-000001.txt", "settings.ini", "quarrend-prev2.log"},
         {"quarrend.log (this run)", "quarrend-prev.log (the run before)", "crash-20270101-000001.txt", "settings.ini"}},
        {"empty files are left out", {"quarrend-prev3.log"}, {"quarrend-prev3.log (3 runs before)"}},
    };
    for (const Case& c : cases) {
        const std::string data = testsupport::fresh_folder("issue-logs");
        for (const std::string& f : c.files) write_file(data + f, "text of " + f + "\n");
        // Only the last case has fewer than four texts, so there the limit cannot be what keeps
        // this empty file out.
        write_file(data + "quarrend-prev4.log", "");
        const IssueText issue = build_issue(data, "", "x", "0.2.1");
        std::vector<std::string> labels;
        // A log opens with its label in bold on a line of its own. For settings.ini the closing
        // stars are at 14, so 12 characters are taken from position 2.
        for (const std::string& log : issue.logs) labels.push_back(log.substr(2, log.find("**\n") - 2));
        EXPECT_EQ(labels, c.labels) << c.what;
    }
}

TEST(IssueText, CrashTextsCondensed) {
    auto lines = [](int from, int to) {
        std::string t;
        for (int i = from; i <= to; ++i) t += "line " + std::to_string(i) + "\n";
        return t;
    };
    struct Case {
        const char* what;
        std::string text, want;
    };
    const Case cases[] = {
        {"head 10, tail 40", lines(1, 9) + "The log's last lines:\n" + lines(11, 50),
         lines(1, 9) + "The log's last lines:\n(...)\n" + lines(21, 50)},
        {"50 lines, no marker", lines(1, 50), lines(1, 30) + "(more of the stack in the crash report below)\n"},
        {"a long head and a tail", lines(1, 39) + "The log's last lines:\n" + lines(41, 42),
         lines(1, 30) + "(more of the stack in the crash report below)\nThe log's last lines:\n" + lines(41, 42)},
        {"carriage returns go", "a\r\nb\r\n", "a\nb\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(condense_crash_text(c.text), c.want) << c.what;
}

TEST(IssueText, TooLongTextsLoseTheirStart) {
    const std::string data = testsupport::fresh_folder("issue-long");
    // The body's fixed parts leave room for a description that brings it to 60,001 characters.
    const std::string plain = build_issue(data, "", "x", "0.2.1").body;
    // The 11 is the length of "first line\n" and the 1 stands for the "x" that the description
    // replaces, so the whole body comes to 60,001 characters, one over the limit.
    const std::string words = "first line\n" + std::string(60001 - plain.size() - 11 + 1, 'w');
    const IssueText issue = build_issue(data, "", words, "0.2.1");
    EXPECT_EQ(issue.body.substr(0, 42), "(the start left out: too long for GitHub)\n");
    EXPECT_EQ(issue.body.substr(42, 3), "www");
    // Keeping the last 60,000 characters leaves "irst line\n", and those 10 go as well so that the
    // text starts on a whole line. The note's 42 come on top: 60,032 in all.
    EXPECT_EQ(issue.body.size(), 42 + 60000 - 10);
    // Here the cut falls inside the long line, so the rest of that line goes too and only "last
    // line" is left after the note.
    write_file(data + "quarrend.log", "old line\n" + std::string(70000, 'l') + "\nlast line\n");
    const IssueText logged = build_issue(data, "", "x", "0.2.1");
    ASSERT_EQ(logged.logs.size(), 1u);
    EXPECT_LT(logged.logs[0].size(), 60000u);
    EXPECT_NE(logged.logs[0].find("(the start left out: too long for GitHub)\nlast line\n"), std::string::npos);
    EXPECT_EQ(markdown_code_block(""), "```text\n```\n");
    // Of four backquotes the first three become apostrophes and the fourth stays, since one alone
    // cannot close the fence. Text without a final newline gets one, or the closing fence would
    // not stand on its own line.
    EXPECT_EQ(markdown_code_block("a````b"), "```text\na'''`b\n```\n");
}
