// The quad's colour from a fragment-stage storage buffer, times a uniform.
#version 450
layout(set = 2, binding = 0) readonly buffer Colours { vec4 colours[]; };
layout(set = 3, binding = 0) uniform Scale { vec4 scale; };
layout(location = 0) flat in uint quad;
layout(location = 0) out vec4 result;
void main() { result = colours[quad] * scale; }
