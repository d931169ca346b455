// This build's identity, as save files record it: a hash of the translated game's dispatch tables
// (each table's row count, then every row's guest address and resume value; never the host
// addresses, which change from run to run).
#pragma once

#include "jit/entry_row.hpp"

#include <cstdint>
#include <span>

uint64_t build_hash_of(std::span<const jit::EntryRow> functions, std::span<const jit::EntryRow> blocks);
// Of the loaded translation, computed once (after the translation has loaded).
uint64_t build_hash();
