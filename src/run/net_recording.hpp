// A network game's recording: a save state of every board at its first frame D (base + ".state"),
// then every seat's input of every frame and every 120 frames each board's check value of the
// frame 120 before (base + ".inputs"), beside the network event log (base + ".events"). All
// numbers little-endian. The shown board's thread writes it.
//
// Header (24 bytes): "QRDNETIN", version 2 (u32), seats S (u32), first frame D (u64). Then each
// frame f from D: S input words (u32; all ones for a seat beyond the room's seats), and when f is a
// positive multiple of 120, S check values (u64; 0 where none is known).
#pragma once

#include "run/shared.hpp"

#include <cstdint>
#include <functional>
#include <string>

using NetPrint = std::function<void(const std::string&)>;

// Starts the recording at frame D (the save of every board is asked for at D); `stamp` is the
// local time as "%Y%m%d-%H%M%S". Prunes the data folder's recordings to five.
void start_net_recording(Shared& shared, uint64_t D, const std::string& stamp, const NetPrint& print);
// Writes every frame whose inputs are all in, up to the run's last frame (--frames) when it has
// one; ends the recording when an input went before it.
void write_net_recording(Shared& shared, const NetPrint& print);
// At the end of the run: what is in of the frames the boards ran, then the file closed.
void close_net_recording(Shared& shared, const NetPrint& print);
// Leaving the network game: the recording closed as above, and the start save a start or a
// put-back armed disarmed, so that this PC's own game starts no recording.
void leave_net_recording(Shared& shared, const NetPrint& print);
