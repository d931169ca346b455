// Loading a Real3D frame dump for qdev's r3d commands: the dump, and the video ROM from a file of
// its own or from a ROM set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "m3/real3d/real3d.hpp"
#include "m3/rom/rom_set.hpp"

namespace qdev {

class OptionTable;

// The files an r3d command reads: the dump, and its video ROM from a file or from a ROM set.
struct DumpFiles {
    std::string dump, vrom, rom;
};

// The rows for them: DUMP, and --vrom FILE or --rom PATH.
void dump_rows(OptionTable& table, DumpFiles& files);

struct LoadedDump {
    m3::RomSet rom;             // loaded only for --rom
    std::vector<uint8_t> vrom;  // the device reads it in place
    std::unique_ptr<m3::Real3d> device;
};

// Prints why on standard output and gives no device when a file can't be read or the dump is refused.
LoadedDump load_frame_dump(const std::string& dump_path, const std::string& vrom_path, const std::string& rom_path);

}  // namespace qdev
