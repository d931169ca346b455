// The background under a viewport: a flat colour with an optional elliptic spot added.
#version 450

layout(set = 3, binding = 0) uniform Fog {
    vec4 base;
    vec4 spot;     // rgb, and w: the spot is on
    vec4 ellipse;  // centre x, y and radii in arcade pixels
    vec4 frame;    // scale, extend
};

layout(location = 0) out vec4 colour;

void main() {
    // The spot is chosen by a select, not a branch: a branch on the Fog block alone would have a
    // driver that folds uniform values into the program compile a fresh copy of it at every draw.
    vec2 c = gl_FragCoord.xy / frame.x - vec2(frame.y, 0.0);
    float ex = (c.x - ellipse.x) / ellipse.z, ey = (c.y - ellipse.y) / ellipse.w;
    vec3 lit = base.rgb + spot.rgb * max(0.0, 1.0 - (ex * ex + ey * ey));
    colour = vec4(spot.w != 0.0 ? lit : base.rgb, base.a);
}
