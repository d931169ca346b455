// The scene's flat-depth quads, drawn at their bound, each fragment no deeper: the opaque form.
#version 450
#define KIND 2
#define TRANSLUCENT 0
#include "scene_fragment.glsl"
