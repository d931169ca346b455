// qdev inflate: one member of a zip, unpacked by the program's own reader and checked.
#include <cstdio>
#include <exception>
#include <fstream>

#include "m3/rom/rom_check.hpp"
#include "m3/rom/zip_reader.hpp"
#include "qdev/qdev.hpp"

namespace {

struct Options {
    std::string zip, member, out;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("FILE", "the zip", o.zip).required();
    t.word("MEMBER", "the member's full name, or its base name", o.member).required();
    t.word("OUT", "the file to write it to", o.out).required();
}

// Looks the member up in two passes, reads it whole into memory and then writes it out. An
// exception anywhere inside the try ends as its text and exit code 1.
int inflate_member(Options& o) {
    try {
        m3::ZipReader zip(o.zip);
        const m3::ZipEntry* entry = nullptr;
        for (const auto& e : zip.entries())  // its stored full name first, then its base name
            if (e.full_name == o.member) {
                entry = &e;
                break;
            }
        if (!entry) {
            // The full name has to match in exact case; this fallback is looked up in lower case,
            // so README.TXT and readme.txt ask for the same entry.
            const auto it = zip.by_name().find(m3::lower_case(o.member));
            if (it != zip.by_name().end()) entry = &it->second;
        }
        if (!entry) {
            std::printf("%s: not in the zip\n", o.member.c_str());
            return 1;
        }
        // Read before the output is opened: if this throws, an existing OUT file hasn't been
        // truncated yet.
        const auto bytes = zip.read(*entry);
        std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Closing flushes what is still buffered, so a late failure such as a full disk shows in
        // the stream's state tested next.
        out.close();
        if (!out) {
            std::printf("couldn't write %s\n", o.out.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes, crc %08x\n", entry->full_name.c_str(), bytes.size(), entry->crc);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    return 0;
}

QDEV_COMMAND("inflate", "unpacks one member (by its full name, else its base name)", Options, table, inflate_member);

}  // namespace
