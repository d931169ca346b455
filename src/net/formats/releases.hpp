// The code host's release list: version texts, how they are ordered, this platform's release file,
// and the one release to offer to a running version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/formats/json.hpp"

namespace net {

// A version text as read for ordering: [v]MAJOR[.MINOR[.PATCH[.]]][(-|+)SUFFIX[NUMBER]].
struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::string suffix;  // the non-digit bytes after '-' or '+', lower-cased
    std::uint32_t suffix_number = 0;
    bool pre_release = false;  // the suffix came after '-'
};

// One release that can be offered. An empty asset_name means there is nothing to install.
struct Release {
    std::string version;  // the tag without one leading v
    std::string page_url;
    std::string asset_name;
    std::string download_url;
    std::uint64_t size = 0;
    std::string digest;  // "sha256:" and 64 hexadecimal digits, as the host gives it
    std::string signature_url;
};

// Never fails: what can't be read stays 0 or empty.
Version parse_version(std::string_view text);
// -1, 0 or 1 as a is older than, as new as, or newer than b.
int compare_versions(std::string_view a, std::string_view b);
bool is_pre_release(std::string_view text);
bool is_dev_version(std::string_view text);

std::string_view platform_name();
// "quarrend-VERSION-PLATFORM" and ".tar.gz" (".zip" off Linux); empty for an empty version.
std::string release_asset_name(std::string_view version);

// The release to offer over the list (an array as the code host gives it), or nothing when none is
// newer than running. Pre-releases are offered only to a running pre-release. A release whose tag
// can't be a file name is passed over; addresses that aren't safe web addresses are dropped.
std::optional<Release> pick_release(const Json& releases, std::string_view running);

}  // namespace net
