/*
 * Gathers a problem report from the data folder into an IssueText and returns it; nothing is sent
 * from here. build_issue makes the title, finds the newest crash file and joins the body, then
 * calls add_log_comment once per candidate file, and the order of those calls decides which files
 * get the few places. Text read from files goes through scrub_private before it is measured, cut
 * or fenced. Paths are made by plain joining, so data_folder must end with a separator.
 */
#include "tools/reports/issue_text.hpp"

#include "tools/files.hpp"
#include "tools/log.hpp"
#include "tools/privacy.hpp"
#include "tools/reports/bundles.hpp"
#include "tools/system_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace tools::report {

namespace {

constexpr const char* kLeftOut = "(the start left out: too long for GitHub)\n";

// Drops the start so that at most keep characters stay, then the rest of the cut line.
std::string keep_end(const std::string& text, size_t keep) {
    // text must hold at least keep bytes, or the subtraction wraps; both callers test the size
    // first. With "one\ntwo\nthree" and keep 7 the cut leaves "o\nthree", and dropping the broken
    // line leaves "three". A piece without a line feed stays as cut.
    std::string out = text.substr(text.size() - keep);
    const size_t lf = out.find('\n');
    if (lf != std::string::npos) out.erase(0, lf + 1);
    return kLeftOut + out;
}

std::string no_mentions(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        // The three bytes are a zero-width space in UTF-8: the text looks the same, but no name
        // follows the at sign directly.
        if (c == '@') out += "\xE2\x80\x8B";
    }
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    // A line feed at the very end adds no empty last line: "a\r\nb\n" gives "a" and "b". Blank
    // lines in between are kept.
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos) lf = text.size();
        std::string line = text.substr(at, lf - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = lf + 1;
    }
    return lines;
}

}  // namespace

std::string markdown_code_block(const std::string& text) {
    std::string t = text;
    // A fence inside the text would close the block early. The swap keeps the length, so the
    // search can go on 3 bytes later.
    for (size_t at = t.find("```"); at != std::string::npos; at = t.find("```", at + 3)) t.replace(at, 3, "'''");
    std::string out = "```text\n" + t;
    if (!t.empty() && t.back() != '\n') out += "\n";
    return out + "```\n";
}

void add_log_comment(IssueText& issue, const std::string& label, const std::string& path) {
    if (issue.logs.size() >= kIssueLogs) return;
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    std::string text = scrub_private(read_whole_file(path));
    if (text.empty()) return;
    // The label takes its share of the limit, and the guard keeps the unsigned subtraction from
    // wrapping on a very long label.
    const size_t limit = label.size() < kIssueLogLimit ? kIssueLogLimit - label.size() : 0;
    if (text.size() > limit) text = keep_end(text, limit);
    issue.logs.push_back("**" + label + "**\n\n" + markdown_code_block(text));
}

std::string condense_crash_text(const std::string& text) {
    const std::vector<std::string> lines = split_lines(text);
    // m counts the head's lines, the marker line included. Without a marker it stays at the full
    // count, so the whole text is head and the tail is empty.
    size_t m = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "The log's last lines:") {
            m = i + 1;
            break;
        }
    std::string out;
    for (size_t i = 0; i < std::min<size_t>(m, 30); ++i) out += lines[i] + "\n";
    const size_t tail = lines.size() - m;
    if (m > 30) {
        out += "(more of the stack in the crash report below)\n";
        if (tail > 0) out += lines[m - 1] + "\n";
    }
    size_t from = m;
    if (tail > 30) {
        out += "(...)\n";
        from = lines.size() - 30;
    }
    for (size_t i = from; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

IssueText build_issue(const std::string& data_folder, const std::string& header, const std::string& description,
                      const std::string& version) {
    // Pushes out buffered output before the log files are read further down; the wait is a fixed
    // time, not a signal that anything was written.
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    IssueText issue;

    std::string first = description.substr(0, description.find('\n'));
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t' || first.back() == '\r')) first.pop_back();
    // 67 bytes and three dots make 70 again.
    if (first.size() > 70) first = first.substr(0, 67) + "...";
    if (first.empty()) first = "A report from the game";
    const std::string os = os_version();
    issue.title = no_mentions(first + " (" + version + ", " + os.substr(0, os.find(" (")) + ")");

    std::string crash_name;
    // The greatest name in byte order counts as the newest, so crash file names must sort by time.
    for (const std::string& p : problems::folder_entries(data_folder, "crash-")) {
        const std::string name = fs::path(p).filename().string();
        if (fs::path(p).extension() == ".txt" && name > crash_name) crash_name = name;
    }
    const std::string crash = crash_name.empty() ? std::string() : scrub_private(read_whole_file(data_folder + crash_name));

    const std::string words = no_mentions(scrub_private(description));
    std::string body = (words.empty() ? std::string("(no description)") : words) + "\n\n";
    body += "**Version** " + version + "\n\n";
    body += "<details><summary>The computer and its controllers</summary>\n\n" +
            markdown_code_block(scrub_private(header + describe_system() + describe_controllers())) + "\n</details>\n\n";
    if (!crash.empty())
        body += "**The newest crash report** (" + crash_name + "):\n\n" + markdown_code_block(condense_crash_text(crash)) + "\n";
    body += "_Sent from the game (Esc > Game > Report a problem). Its logs are in the comments below._\n";
    if (body.size() > kIssueBodyLimit) body = keep_end(body, kIssueBodyLimit);
    issue.body = std::move(body);

    // A missing or empty file takes no place. When the first four all have text, the older logs
    // below are turned away; without a crash file, the log from two runs before can move up.
    const std::string log = problems::this_run_log_name();
    add_log_comment(issue, log + " (this run)", data_folder + log);
    add_log_comment(issue, "quarrend-prev.log (the run before)", data_folder + "quarrend-prev.log");
    if (!crash_name.empty()) add_log_comment(issue, crash_name, data_folder + crash_name);
    add_log_comment(issue, "settings.ini", data_folder + "settings.ini");
    for (int n = 2; n <= 4; ++n)
        add_log_comment(issue, previous_log_name(n) + " (" + std::to_string(n) + " runs before)",
                        data_folder + previous_log_name(n));
    return issue;
}

}  // namespace tools::report
