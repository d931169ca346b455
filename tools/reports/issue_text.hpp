// A report as an issue on the code host: a title from the first line of the user's words, a body
// with those words, the version, the computer folded away and the newest crash text condensed,
// and up to four logs posted as the first comments. Every file's text sits in a fenced block, an
// at sign mentions nobody, and each text stays under the host's limit by losing its start.
#pragma once

#include <string>
#include <vector>

namespace tools::report {

struct IssueText {
    std::string title, body;
    std::vector<std::string> logs;  // one comment each, in order; at most 4
};

inline constexpr size_t kIssueBodyLimit = 60000;
inline constexpr size_t kIssueLogLimit = 59960;
inline constexpr size_t kIssueLogs = 4;

// header: "Quarrend <version>\n" and the game's pads; version: the program's version text.
IssueText build_issue(const std::string& data_folder, const std::string& header, const std::string& description,
                      const std::string& version);
std::string markdown_code_block(const std::string& text);
void add_log_comment(IssueText& issue, const std::string& label, const std::string& path);
// The crash text's first 30 lines of its head and the last 30 of the log's lines after it.
std::string condense_crash_text(const std::string& text);

}  // namespace tools::report
