// The journals of installing ("install.txt") and going back ("back.txt"): the versions and, per
// entry, its names and the identities of the entry coming in and the one it replaces, so that a
// start after a kill can tell by inode how far the moves came.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update/file_steps.hpp"

namespace net::install {

struct JournalEntry {
    std::string installed;  // the name in the program folder
    std::string staged;     // the name it had in the staged folder
    EntryId incoming;       // the new version's entry (installing) or the installed one (going back)
    EntryId kept;           // the entry it replaces; absent when there was none
};

struct Journal {
    std::string from, to;
    std::filesystem::path staged;  // installing only
    std::vector<JournalEntry> entries;
};

std::string journal_text(const Journal& journal);
// None unless every line reads, every name is plain and there is at least one entry.
std::optional<Journal> parse_journal(const std::string& text);

}  // namespace net::install
