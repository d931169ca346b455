// The scene's triangles, with the rasterised depth: the opaque form.
#version 450
#define KIND 0
#define TRANSLUCENT 0
#include "scene_fragment.glsl"
