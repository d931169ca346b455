// The install-place checks: see install_place.hpp.
#include "update/install_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "net/formats/releases.hpp"
#include "update/file_steps.hpp"

namespace net::install {

// Decides whether this copy may replace its own program, first from the key and platform name,
// then from the folder it runs in. check_install_folder goes from plain looks to real trials: the
// kind of place, the owners and modes of the whole folder chain, then a test write and a test swap
// in the update folder. The first test that fails gives the sentence returned, so nothing is
// created in a place already refused.
bool self_update_available(std::string_view key_text) { return !key_text.empty() && !platform_name().empty(); }

namespace {

// The first folder from folder up to the root that another user could change, or empty.
std::string unsafe_folder_above(std::filesystem::path folder) {
    const uid_t me = geteuid();
    for (;;) {
        struct stat st {};
        // A folder that can't be looked at counts as changeable, so the check fails closed.
        if (stat(folder.c_str(), &st) != 0) return folder.string();
        const bool owner_ok = st.st_uid == me || st.st_uid == 0;
        // Mode 0775 has the group write bit and is refused; 1777, as on /tmp, passes, because
        // under the sticky bit other users can't rename or delete entries they don't own.
        const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(st.st_mode & S_ISVTX);
        if (!owner_ok || others_write) return folder.string();
        if (folder == folder.root_path() || !folder.has_parent_path() || folder.parent_path() == folder) return {};
        folder = folder.parent_path();
    }
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

}  // namespace

std::string check_install_folder(const ProgramFolders& folders, const std::string& data_folder) {
    const std::string cant_write = "its folder can't be written to (" + folders.program_folder.string() + ")";
    std::error_code error;
    const bool portable = std::filesystem::is_regular_file(folders.program_folder / "portable.txt", error);
    const bool in_data = !data_folder.empty() && same_folder(folders.program_folder, std::filesystem::path(data_folder) / "program");
    if (!portable && !in_data)
        return "it isn't a portable copy (with a portable.txt) or in the data folder's program folder (" +
               (std::filesystem::path(data_folder) / "program").string() + ")";
    // Made absolute because a relative path would run out of parents before the walk reached the
    // root.
    if (const std::string unsafe = unsafe_folder_above(std::filesystem::absolute(folders.program_folder, error));
        !unsafe.empty())
        return unsafe + " can be changed by another user";

    std::filesystem::create_directories(folders.update_folder, error);
    chmod(folders.update_folder.c_str(), 0700);
    const auto test = folders.update_folder / "write-test", other = folders.update_folder / "write-test-2";
    {
        std::ofstream out(test, std::ios::binary | std::ios::trunc);
        out << 'x';
        // Without the flush the one byte could sit in the stream's buffer, and a full disk would
        // go unseen by the test below.
        out.flush();
        if (!out) return cant_write;
    }
    { std::ofstream(other, std::ios::binary | std::ios::trunc) << 'y'; }
    // An exchange needs both names to exist, hence the second file.
    const bool swaps = exchange_entries(test, other).empty();
    std::filesystem::remove(test, error);
    std::filesystem::remove(other, error);
    if (!swaps) return "its file system can't swap two files in one step";
    return {};
}

}  // namespace net::install
