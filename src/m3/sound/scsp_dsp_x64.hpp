// The SCSP DSP's program turned into x86-64 code: every step's choices are made once, when the
// program changes, so a run is straight-line code. It computes exactly what the step interpreter
// computes (a test runs both on random programs); hosts without the generator use the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "m3/sound/scsp.hpp"
#include "m3/sound/scsp_dsp_run.hpp"

namespace m3::dsp {

class Code {
public:
    // Builds the code for steps 0..end-1 of a program whose last step is count-1. Throws
    // std::bad_alloc when no executable memory can be had.
    Code(const Scsp::Step* steps, std::uint32_t count, std::uint32_t end);
    ~Code();
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;

    void run(Run& r) const { fn_(&r); }
    // Whether a run writes entry i of the Run's (turned) temp.
    bool writes_temp(std::uint32_t i) const { return (written_[(i >> 6) & 1] >> (i & 63)) & 1; }

    // Whether this build can generate code at all.
    static bool available();

private:
    void* memory_ = nullptr;
    std::size_t size_ = 0;
    void (*fn_)(Run*) = nullptr;
    std::uint64_t written_[2] = {};
};

}  // namespace m3::dsp
