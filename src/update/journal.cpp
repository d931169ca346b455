// The install and going-back journals: see journal.hpp.
#include "update/journal.hpp"

#include "update/program_folders.hpp"

namespace net::install {

// Turns a journal into "key=value" lines and back, so a change to the format has to be made in
// both functions. An entry is one line of four tab-separated fields: installed name, staged name,
// incoming identity, kept identity. Reading is all or nothing: an unknown key or a malformed line
// gives no journal, never a partial one that would undo only some of the moves.
std::string journal_text(const Journal& journal) {
    std::string text = "# An update being installed or taken out (docs/updating.md)\n";
    text += "from=" + journal.from + "\n";
    text += "to=" + journal.to + "\n";
    if (!journal.staged.empty()) text += "staged=" + journal.staged.string() + "\n";
    for (const auto& e : journal.entries)
        text += "entry=" + e.installed + "\t" + e.staged + "\t" + entry_id_text(e.incoming) + "\t" +
                entry_id_text(e.kept) + "\n";
    return text;
}

std::optional<Journal> parse_journal(const std::string& text) {
    Journal journal;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a newline is still read.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        // Split at the first "=", so a value may hold more of them: "staged=/a=b" gives the path
        // "/a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "from") {
            journal.from = value;
        } else if (key == "to") {
            journal.to = value;
        } else if (key == "staged") {
            journal.staged = value;
        } else if (key == "entry") {
            std::vector<std::string> fields;
            std::size_t start = 0;
            for (;;) {
                const std::size_t tab = value.find('\t', start);
                // Empty fields are kept, so a missing value can't shift the ones after it into its
                // place.
                fields.push_back(value.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            JournalEntry e;
            // A plain name has no "/" and so can't point outside its folder; it has no tab either,
            // which would upset the count of four.
            if (fields.size() != 4 || !is_plain_name(fields[0]) || !is_plain_name(fields[1]) ||
                !read_entry_id(fields[2], e.incoming) || !read_entry_id(fields[3], e.kept))
                return std::nullopt;
            e.installed = fields[0];
            e.staged = fields[1];
            journal.entries.push_back(e);
        } else {
            return std::nullopt;
        }
    }
    if (journal.entries.empty()) return std::nullopt;
    return journal;
}

}  // namespace net::install
