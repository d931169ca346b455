// The scene's whole quads, each fragment with its own depth: the opaque form.
#version 450
#define KIND 1
#define TRANSLUCENT 0
#include "scene_fragment.glsl"
