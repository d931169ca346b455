// This build's identity, as save files record it: the fingerprint of the loaded translation's
// layout (saves/save_file.hpp), never of the host addresses, which change from run to run.
#pragma once

#include <cstdint>

// Of the loaded translation, computed once (after the translation has loaded).
uint64_t build_hash();
