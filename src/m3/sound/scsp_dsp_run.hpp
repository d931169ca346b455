// What one run of the SCSP's DSP works on, shared by the step interpreter (scsp_dsp.cpp) and the
// x86-64 code generator (scsp_dsp_x64.cpp). Kept in locals apart from sound RAM, so the interpreter's
// compiler need not reload them after every RAM store, and at fixed offsets for generated code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace m3::dsp {

// The most used fields come first, where generated code reaches them with short displacements.
struct Run {
    std::uint32_t dec, ring_mask, ring_base;  // ring_base in words
    // Generated code only: the mask and the base in bytes, and each address plus dec in bytes below
    // (then each plus the next address).
    std::uint32_t ring_mask2, ring_base2;
    std::int32_t acc, memval, adrs, yreg, frac;
    const std::uint16_t* coef;
    const std::int32_t* coef_y;  // the coefficients as Y takes them (>> 3), for generated code
    const std::uint16_t* madrs;
    std::uint8_t* ram;
    std::int32_t efreg[16];  // kept to 16 bits when the run ends
    std::int32_t in[64];     // 0..31 mems, 32..47 mixs << 4, 48..49 exts << 8 (both from 24 bits)
    std::int32_t temp[256];  // 0..127, 128.. scratch for steps that write none
    // Generated code only: a copy of the addresses, and temp turned by dec and sign-extended from 24
    // bits, so that temp[i] here is the chip's temp[(i + dec) & 127] as a step reads it and every
    // access has a fixed place.
    std::uint16_t madrs_words[32];
    std::uint32_t madrs_dec2[64];
};

}  // namespace m3::dsp
