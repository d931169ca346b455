// The base of the boards' 68000s: our 68000 core plus its "68000" record in the board state
// stream. It changes nothing of the core's behaviour; each board derives its CPU from it and fills
// in the memory callbacks and the interrupt-taken hook.
#pragma once

#include "m3/m68k/processor.hpp"

namespace m3 {

class State;

class SavedM68k : public m68k::Processor {
public:
    SavedM68k() : m68k::Processor(m68k::Model::M68000) {}

    // The "68000" record: the tag, then the core's 154 bytes of fields, each at its own width.
    // Loading stores every field as read, with no range checks of its own.
    void transfer_state(State& state);
};

}  // namespace m3
