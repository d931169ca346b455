// The scene's whole quads, each fragment with its own depth: the translucent form.
#version 450
#define KIND 1
#define TRANSLUCENT 1
#include "scene_fragment.glsl"
