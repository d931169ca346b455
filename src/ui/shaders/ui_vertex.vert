// The menu's vertices: position, premultiplied 8-bit colour, texture coordinate; the transform and the
// translation come in two uniform buffers.
#version 450
layout(set = 1, binding = 0) uniform UniformBlockTransform { mat4 Transform; };
layout(set = 1, binding = 1) uniform UniformBlockTranslate { vec2 Translate; };
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec2 texcoord;
layout(location = 0) out vec4 out_colour;
layout(location = 1) out vec2 out_texcoord;
void main() {
    out_colour = colour;
    out_texcoord = texcoord;
    gl_Position = Transform * vec4(position + Translate, 0.0, 1.0);
}
