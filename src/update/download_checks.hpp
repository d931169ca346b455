// The checks of a downloaded release before it is offered for installing: its size and SHA-256
// against what the code host says, and whether its program starts here and which version it says
// it is. Each gives an empty text when it passes, else one sentence for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace net::install {

std::string check_download_size(const std::filesystem::path& file, std::uint64_t expected);
// digest: "sha256:" and 64 hexadecimal digits of either case.
std::string check_download_digest(const std::filesystem::path& file, const std::string& digest);

// The build's key for release signatures (64 hexadecimal digits; empty: this build installs
// nothing). The setting update_key, when not empty, takes its place (signing_key).
std::string_view download_signing_key();
std::string signing_key(const std::string& setting);

inline constexpr int kVersionCheckMillis = 20000;
inline constexpr std::size_t kVersionAnswerMax = 4096;

// Runs program --version with its output in folder / "version-check.txt" (removed once read, at
// most 4 KiB of it); output gets the answer without trailing line ends and spaces.
std::string check_version_by_running(const std::filesystem::path& program, const std::filesystem::path& folder,
                                     std::string& output, int limit_ms = kVersionCheckMillis);

}  // namespace net::install
