// Unpacking a checked release archive (a zip, or a gzip-compressed tar) into the staged folder:
// regular files only, every name kept inside the folder, at most 512 MiB of content, one common top
// folder dropped, and the release's program among the files. Failures are std::runtime_error whose
// text is the sentence for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace net::install {

inline constexpr std::uint64_t kMaxUnpacked = 536870912;

void unpack_download(const std::filesystem::path& archive, const std::filesystem::path& staged);

// True for a name of the user's own that shares the program's folder in a portable copy (the
// settings, saves, logs, crash texts, the translation cache, recordings, the update folder): a
// release must never bring one.
bool is_users_own_name(const std::string& name);

}  // namespace net::install
