// The texture in sampler slot 0 at the interpolated coordinate.
#version 450
layout(set = 2, binding = 0) uniform sampler2D tex;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 result;
void main() { result = texture(tex, uv); }
