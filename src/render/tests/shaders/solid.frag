// A colour from a uniform (fragment slot 0).
#version 450
layout(set = 3, binding = 0) uniform Colour { vec4 colour; };
layout(location = 0) out vec4 result;
void main() { result = colour; }
