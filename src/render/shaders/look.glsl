// The look shared by both picture programs: CRT colours (a gamma or the sRGB curve, a 3 x 3 matrix,
// back through sRGB) and the screen filter (scanline glass and, for CRT, the aperture stripes and
// darker corners), scaled by the brightness compensation the presenter computes on the CPU.

layout(set = 3, binding = 0) uniform Look {
    vec4 matrix[3];  // rows; matrix[0].w is the gamma (0: the sRGB curve)
    vec4 area;       // picture rectangle on the target, in target pixels
    vec4 screen;     // filter, picture lines, brightness, colours on (the variant decides both)
    vec4 wide;       // extend, width without the sides, below plane shift x, y
    vec4 layers;     // 2D filter, softness
};

vec3 to_linear(vec3 c) {
    return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}

vec3 to_srgb(vec3 c) {
    return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, c * 12.92, lessThanEqual(c, vec3(0.0031308)));
}

// Built once for each COLOURS (0 off, 1 a gamma, 2 the sRGB curve) and SCREEN (the screen filter:
// 0 off, 1 scanlines, 2 CRT). A branch on the Look block alone would have a driver that folds
// uniform values into the program compile a fresh copy of it at every draw; the choices that rest
// on it within a variant are selects.
vec3 look(vec3 c) {
    c = clamp(c, 0.0, 1.0);
#if COLOURS != 0
#if COLOURS == 1
    c = pow(c, vec3(matrix[0].w));
#else
    c = to_linear(c);
#endif
    c = clamp(vec3(dot(matrix[0].xyz, c), dot(matrix[1].xyz, c), dot(matrix[2].xyz, c)), 0.0, 1.0);
    c = to_srgb(c);
#endif
#if SCREEN != 0
    vec2 at = vec2(ivec2(gl_FragCoord.xy - area.xy));
    float p = area.w / screen.y;
    float depth = (SCREEN == 2 ? 0.45 : 0.6) * clamp((p - 1.5) / 1.5, 0.0, 1.0);
    float period = max(1.0, floor(p + 0.5));
    float two = mod(at.y, 2.0) * 0.5, any_period = (mod(at.y, period) + 0.5) / period;
    float f = period == 2.0 ? two : any_period;
    vec3 glass = vec3(1.0 - depth * (1.0 - sin(f * 3.1415927)));
#if SCREEN == 2
    float stripe = mod(at.x, 3.0);
    glass *= stripe < 0.5 ? vec3(1.0, 0.78, 0.78) : stripe < 1.5 ? vec3(0.78, 1.0, 0.78) : vec3(0.78, 0.78, 1.0);
    vec2 q = 2.0 * (at + 0.5) / area.zw - 1.0;
    float k = min(1.0, dot(q, q) / 2.0);
    glass *= 1.0 - 0.22 * k * k;
#endif
    c = min(c * glass * screen.z, vec3(1.0));
#endif
    return c;
}
