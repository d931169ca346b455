// The install places: a portable copy or the data folder's program folder, nobody else able to
// change it or a folder above, on a file system that swaps two entries in one rename.
#include "update/install_place.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update_test_files.hpp"

using namespace net::install;
namespace fs = std::filesystem;

TEST(InstallPlace, WhichFoldersTakeUpdates) {
    const fs::path root = updatetest::fresh("place").parent_path();  // without its ending slash
    chmod(root.c_str(), 0755);
    const auto data = root / "data";
    fs::create_directories(data / "program");
    fs::create_directories(root / "elsewhere");
    fs::create_directories(root / "portable");
    updatetest::write_file(root / "portable" / "portable.txt", "");

    const auto in_data = make_program_folders(data / "program" / "quarrend");
    EXPECT_EQ(check_install_folder(in_data, data.string() + "/"), "");
    EXPECT_FALSE(fs::exists(in_data.update_folder / "write-test"));
    struct stat st {};
    stat(in_data.update_folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(check_install_folder(make_program_folders(root / "portable" / "quarrend"), ""), "");
    EXPECT_EQ(check_install_folder(make_program_folders(root / "elsewhere" / "quarrend"), data.string() + "/")
                  .rfind("it isn't a portable copy", 0),
              0u);

    chmod((root / "portable").c_str(), 0777);
    EXPECT_EQ(check_install_folder(make_program_folders(root / "portable" / "quarrend"), ""),
              (root / "portable").string() + " can be changed by another user");
    chmod((root / "portable").c_str(), 01777);  // sticky: others can't swap what isn't theirs
    EXPECT_EQ(check_install_folder(make_program_folders(root / "portable" / "quarrend"), ""), "");
    chmod((root / "portable").c_str(), 0755);
    chmod(root.c_str(), 0775);
    EXPECT_EQ(check_install_folder(make_program_folders(root / "portable" / "quarrend"), ""),
              root.string() + " can be changed by another user");
    chmod(root.c_str(), 0755);

    EXPECT_FALSE(self_update_available(""));
    EXPECT_TRUE(self_update_available(std::string(64, 'a')));
}
