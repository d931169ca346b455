// An exact fetch of an unsigned 16-bit texel, written out as a float.
#version 450
layout(location = 0) in vec2 uv;  // from the full-screen vertex program
layout(set = 2, binding = 0) uniform usampler2D sheet;
layout(location = 0) out float result;
void main() { result = float(texelFetch(sheet, ivec2(gl_FragCoord.xy), 0).r); }
