// Four colour targets at once, the last a single float.
#version 450
layout(location = 0) in vec2 uv;  // from the full-screen vertex program
layout(set = 3, binding = 0) uniform Values { vec4 value; };
layout(location = 0) out vec4 out0;
layout(location = 1) out vec4 out1;
layout(location = 2) out vec4 out2;
layout(location = 3) out float out3;
void main() {
    out0 = vec4(1.0, 0.0, 0.0, 1.0);
    out1 = vec4(0.0, 1.0, 0.0, 1.0);
    out2 = vec4(0.0, 0.0, 1.0, 1.0);
    out3 = value.x;
}
