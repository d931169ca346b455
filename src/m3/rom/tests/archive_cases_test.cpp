// The inputs kept from fuzzing the inflater (against zlib) and the zip reader, replayed through the
// fuzz targets' own checks (src/m3/rom/fuzz/archives.hpp, scripts/fuzz-zip.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "m3/rom/fuzz/archives.hpp"
#include "support/build_paths.hpp"

namespace {

namespace fs = std::filesystem;

// Each check reports a broken rule by throwing std::logic_error. Only that type is caught, so one
// bad input is reported with its path and the rest still run; another exception would end the
// whole test.
TEST(ArchiveCases, KeptFuzzInputsPassTheirChecks) {
    struct Target {
        const char* folder;
        void (*check)(const std::uint8_t*, std::size_t);
    } targets[] = {{"inflate", m3::fuzz::check_inflate},
                   {"zip", m3::fuzz::check_zip},
                   {"deflated", m3::fuzz::check_damaged_deflate}};
    for (const auto& t : targets) {
        const fs::path dir = fs::path(testsupport::source_dir()) / "src/m3/rom/tests/archive_cases" / t.folder;
        // A folder that isn't there is skipped, but one that exists must hold at least one file,
        // or the count below fails.
        if (!fs::exists(dir)) continue;
        int files = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::ifstream f(e.path(), std::ios::binary);
            // An empty file is a legitimate case: the check gets size 0 and a pointer it must not
            // read through.
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
            try {
                t.check(bytes.data(), bytes.size());
            } catch (const std::logic_error& x) {
                ADD_FAILURE() << e.path() << ": " << x.what();
            }
            ++files;
        }
        EXPECT_GT(files, 0) << dir;
    }
}

}  // namespace
