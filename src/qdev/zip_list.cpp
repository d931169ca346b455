// qdev zip-list: a zip's members as the program's zip reader sees them.
#include <cstdio>
#include <exception>

#include "m3/rom/zip_reader.hpp"
#include "qdev/qdev.hpp"

namespace {

// Prints a table of a zip's members and two totals, without unpacking any member. What the reader
// throws ends the command with a message and exit code 1.
struct Options {
    std::string zip;
};

void table(qdev::OptionTable& t, Options& o) { t.word("FILE", "the zip", o.zip).required(); }

int zip_list(Options& o) {
    try {
        // Opened before the heading is printed, so a file the reader refuses here leaves no empty
        // table.
        m3::ZipReader zip(o.zip);
        std::printf("%-6s %12s %12s %-8s %-6s %s\n", "method", "packed", "size", "crc", "mode", "name");
        // The mode is shown in octal, so 33188 appears as 100644. A size of 0xFFFFFFFF is the zip
        // format's sign that the real one is in the zip64 field, so 4294967295 in such a row is no
        // real size.
        for (const auto& e : zip.entries())
            std::printf("%-6u %12llu %12llu %08x %06o %s%s%s\n", e.method, (unsigned long long)e.compressed_size,
                        (unsigned long long)e.uncompressed_size, e.crc, e.mode, e.full_name.c_str(),
                        e.relative_name() ? "" : "  (not a plain relative name)",
                        e.compressed_size == 0xFFFFFFFFu || e.uncompressed_size == 0xFFFFFFFFu
                            ? "  (its sizes are in a zip64 field: the reader refuses it)"
                            : "");
        std::printf("%zu members, %zu base names\n", zip.entries().size(), zip.by_name().size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zip-list: %s\n", e.what());
        return 1;
    }
    return 0;
}

QDEV_COMMAND("zip-list", "the zip's members as the zip reader sees them", Options, table, zip_list);

}  // namespace
