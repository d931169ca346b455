// The scene's flat-depth quads, drawn at their bound, each fragment no deeper: the translucent form.
#version 450
#define KIND 2
#define TRANSLUCENT 1
#include "scene_fragment.glsl"
