/*
 * Turns the paths taken by the DUMP, --vrom and --rom rows into a Real3D device loaded with the
 * dump. The video ROM is read before the device is built over it, and the dump is then read into
 * that device. A failure that is caught prints its reason and returns early with the device still
 * null, which is how a caller tells it from success.
 */
#include "qdev/frame_dump_load.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "ppc/decoder.hpp"
#include "qdev/args.hpp"
#include "qdev/option_table.hpp"

namespace qdev {

void dump_rows(OptionTable& t, DumpFiles& files) {
    t.word("DUMP", "the Real3D frame dump", files.dump).required("no dump given");
    const Row vrom = t.value("--vrom", "FILE", "the video ROM, a file of its own", files.vrom);
    t.value("--rom", "PATH", "the ROM set to take the video ROM from", files.rom).excludes(vrom);
}

LoadedDump load_frame_dump(const std::string& dump_path, const std::string& vrom_path, const std::string& rom_path) {
    LoadedDump out;
    // A dump holds the Real3D's memories (well under 256 MB); a video ROM is at most 64 MB.
    std::vector<uint8_t> dump;
    if (std::string why = read_image(dump_path, 256u << 20, dump); !why.empty()) {
        std::printf("%s\n", why.c_str());
        return out;
    }
    if (!vrom_path.empty()) {
        if (std::string why = read_image(vrom_path, 0x4000000, out.vrom); !why.empty()) {
            std::printf("%s\n", why.c_str());
            return out;
        }
    }
    if (!rom_path.empty()) {
        try {
            out.rom = m3::load_rom_set(m3::game_spec(), rom_path, recomp::decode_insn);
        } catch (const std::exception& e) {
            std::printf("%s\n", e.what());
            return out;
        }
        out.vrom = out.rom.regions[m3::vrom];
    }
    // The device is given a pointer into out.vrom, so the vector must be full by now and not
    // resized later. Without either ROM option the size is 0.
    auto device = std::make_unique<m3::Real3d>(out.vrom.data(), out.vrom.size());
    std::string message;
    if (!device->read_frame_dump(dump, m3::frame_dump_game_tag, message)) {
        std::printf("%s: %s\n", dump_path.c_str(), message.c_str());
        return out;
    }
    out.device = std::move(device);
    return out;
}

}  // namespace qdev
