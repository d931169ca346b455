// The menu backend's programs in every form a device may take: SPIR-V (entry "main"), Metal source
// (entry "main0") and DXIL ("main"). This build carries SPIR-V only; the other forms are empty.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ui {

struct ShaderBlob {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

struct UiShader {
    ShaderBlob spirv, msl, dxil;
    uint32_t uniform_buffers = 0;
    uint32_t samplers = 0;
    uint32_t stage = 0;  // 0 vertex, 1 fragment
};

// 0: colour fragment, 1: texture fragment, 2: vertex.
extern const UiShader UiShaderTable[3];

}  // namespace ui
