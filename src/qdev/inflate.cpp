// qdev inflate: one member of a zip, unpacked by the program's own reader and checked.
#include <cstdio>
#include <exception>
#include <fstream>

#include "m3/rom/rom_check.hpp"
#include "m3/rom/zip_reader.hpp"
#include "qdev/qdev.hpp"

namespace {

int inflate_member(const std::vector<std::string>& args) {
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: qdev inflate FILE MEMBER OUT\n");
        return 2;
    }
    try {
        m3::ZipReader zip(args[0]);
        const m3::ZipEntry* entry = nullptr;
        for (const auto& e : zip.entries())  // its stored full name first, then its base name
            if (e.full_name == args[1]) {
                entry = &e;
                break;
            }
        if (!entry) {
            const auto it = zip.by_name().find(m3::lower_case(args[1]));
            if (it != zip.by_name().end()) entry = &it->second;
        }
        if (!entry) {
            std::printf("%s: not in the zip\n", args[1].c_str());
            return 1;
        }
        const auto bytes = zip.read(*entry);
        std::ofstream out(args[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            std::printf("couldn't write %s\n", args[2].c_str());
            return 1;
        }
        std::printf("%s: %zu bytes, crc %08x\n", entry->full_name.c_str(), bytes.size(), entry->crc);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    return 0;
}

QDEV_COMMAND("inflate", "FILE MEMBER OUT: unpacks one member (by its full name, else its base name)", inflate_member);

}  // namespace
