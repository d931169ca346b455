// The scene's triangles, with the rasterised depth: the translucent form.
#version 450
#define KIND 0
#define TRANSLUCENT 1
#include "scene_fragment.glsl"
