// The durable steps that installing and going back are made of: one rename that swaps two entries
// or refuses to replace one, a file written and flushed to disk with its folder, and an entry's
// identity (device and inode) by which an interrupted install is found again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace net::install {

struct EntryId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool present() const { return inode != 0; }
    friend bool operator==(const EntryId&, const EntryId&) = default;
};

// The entry itself (a symbolic link is not followed); absent: both 0.
EntryId entry_id(const std::filesystem::path& path);
std::string entry_id_text(const EntryId& id);          // "DEVICE:INODE"
bool read_entry_id(const std::string& text, EntryId& id);

// renameat2 with RENAME_EXCHANGE: both must exist; afterwards each name holds the other's entry.
// Empty, or the sentence naming a's last component.
std::string exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b);
// renameat2 with RENAME_NOREPLACE: fails when target exists, and between file systems.
std::string move_no_replace(const std::filesystem::path& source, const std::filesystem::path& target);

// Flushes a folder's entries to disk; false when it can't be opened or synced.
bool sync_folder(const std::filesystem::path& folder);
// Writes bytes to path through path + ".new", flushed, renamed over path, the folder flushed.
// With mode 0 the file takes 0644. Empty, or the sentence.
std::string write_durably(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0);
// Removes a file and flushes its folder; a file already gone is no failure.
bool remove_durably(const std::filesystem::path& path);

}  // namespace net::install
