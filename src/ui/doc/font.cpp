// Font faces from memory through FreeType: one Font per face and pixel size, glyphs drawn on demand
// into an atlas texture (white, coverage in alpha, premultiplied), and an outlined copy per outline width.
#include "ui/doc/internal.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <cmath>
#include <map>

namespace ui::doc {

// Style and weight are what the caller of load_font_face declared; nothing is read from the font
// data to check them. release_fonts ends the FreeType face.
struct FaceEntry {
    FT_Face face = nullptr;
    std::string family;
    bool italic = false;
    int weight = 400;
};

// One sheet of packed glyphs for one outline width, filled in rows from left to right. The pen
// starts at 1 to keep an empty texel along the top and left edges, and dirty means that the pixels
// have changed since the last upload.
struct Font::Atlas {
    bool outline = false;
    int outline_64 = 0;  // 26.6
    std::unordered_map<uint32_t, Glyph> glyphs;
    std::vector<uint8_t> pixels;  // RGBA
    int w = 0, h = 0;
    int pen_x = 1, pen_y = 1, row_h = 0;
    TextureHandle texture = 0;
    bool dirty = true;
};

namespace {

FT_Library library = nullptr;
uint32_t growth = 0;  // counts every atlas that grew taller: text made before it must be made again
std::vector<FaceEntry> faces;
std::map<std::tuple<FT_Face, int>, std::unique_ptr<Font>> fonts;

}  // namespace

bool fonts_initialise() {
    if (library) return true;
    return FT_Init_FreeType(&library) == 0;
}

// The order matters: textures are released while the atlases still hold their handles, and faces
// are ended before the library that owns them. Every Font pointer from find_font is invalid
// afterwards.
void release_fonts() {
    RenderInterface* r = render_interface();
    for (auto& [k, f] : fonts)
        for (auto& a : f->atlases)
            if (a->texture && r) r->release_texture(a->texture);
    fonts.clear();
    for (auto& f : faces) FT_Done_Face(f.face);
    faces.clear();
    if (library) FT_Done_FreeType(library);
    library = nullptr;
}

bool load_font_face(std::span<const uint8_t> data, const std::string& family, FontStyle style, int weight) {
    if (!library) return false;
    FT_Face face;
    if (FT_New_Memory_Face(library, data.data(), FT_Long(data.size()), 0, &face) != 0) {
        log(LogLevel::error, "font face for \"" + family + "\" didn't load");
        return false;
    }
    faces.push_back({face, family, style == FontStyle::italic, weight});
    return true;
}

// Picks the face with the lowest score within the family, then finds or makes its Font at that
// size. With upright 400 and 700 loaded, a request for upright 600 scores 200 and 100, so 700
// wins. The 10000 makes the right slant count for more than any usual weight difference. On a tie
// the face loaded first stays.
Font* find_font(const std::string& family, bool italic, int weight, float size_px) {
    const FaceEntry* best = nullptr;
    int best_score = 1 << 30;
    for (const FaceEntry& f : faces) {
        if (f.family != family) continue;
        int score = std::abs(f.weight - weight) + (f.italic != italic ? 10000 : 0);
        if (score < best_score) best = &f, best_score = score;
    }
    // Written as a negated comparison so that NaN is refused as well.
    if (!best || !(size_px > 0) || size_px > 2000) return nullptr;
    int size64 = int(std::lround(size_px * 64));
    auto key = std::make_tuple(best->face, size64);
    auto it = fonts.find(key);
    if (it != fonts.end()) return it->second.get();
    auto font = std::make_unique<Font>();
    FT_Face face = best->face;
    font->face = face;
    font->size = size64 / 64.0f;
    float scale = font->size / face->units_per_EM;
    // Line metrics rounded to whole pixels, as browsers do for line boxes.
    font->ascent = std::round(face->ascender * scale);
    // FreeType gives the descender as negative below the baseline; here it is kept as a positive
    // distance.
    font->descent = std::round(-face->descender * scale);
    // What the face's line height leaves after ascent and descent, never below zero. Height 2500,
    // ascender 1900 and descender -500 leave 100 font units.
    font->line_gap = std::round(std::max(0, face->height - face->ascender + face->descender) * scale);
    // Half the size stands in when the letter x can't be loaded to be measured.
    font->x_height = font->size * 0.5f;
    if (FT_Set_Char_Size(face, 0, size64, 72, 72) == 0 &&
        FT_Load_Char(face, 'x', FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0)
        font->x_height = face->glyph->metrics.height / 64.0f;
    // Power-of-two sizes keep texture coordinates exact, so glyphs are sampled texel for texel.
    font->atlas_w = 256;
    while (font->atlas_w < font->size * 16 && font->atlas_w < 2048) font->atlas_w *= 2;
    // The Font lives on the heap, so this pointer stays valid after the map takes ownership.
    Font* out = font.get();
    fonts[key] = std::move(font);
    return out;
}

// Defined here because destroying the atlases needs the complete Atlas type.
Font::~Font() = default;

uint32_t atlas_growth() { return growth; }

// Needs i < s.size(). It takes at least one byte at each call, so a loop over any text ends. The
// bytes c3 a9 give 3, then 3 << 6 | 0x29 = 0xe9.
uint32_t next_codepoint(std::string_view s, size_t& i) {
    uint8_t c = uint8_t(s[i++]);
    if (c < 0x80) return c;
    // The ranges of well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. A
    // byte that can't continue the sequence is not taken, so it starts the next one.
    int n;
    uint32_t cp;
    uint8_t lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 1, cp = c & 0x1fu;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 2, cp = c & 0x0fu;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 3, cp = c & 0x07u;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0xfffd;
    }
    for (int k = 0; k < n; ++k) {
        // A broken or cut-off sequence yields one replacement character: e2 82 41 reads as U+FFFD,
        // then the letter A.
        if (i >= s.size() || uint8_t(s[i]) < lo || uint8_t(s[i]) > hi) return 0xfffd;
        cp = cp << 6 | (uint8_t(s[i++]) & 0x3f);
        // The narrowed range applies to the second byte only; later ones may be anything from 80
        // to bf.
        lo = 0x80, hi = 0xbf;
    }
    return cp;
}

// Returns the cached glyph, or draws it into the atlas for this outline width first. The reference
// survives later insertions, since unordered_map doesn't move its elements. Failures are cached
// too, so they aren't tried again.
const Glyph& Font::glyph(uint32_t cp, bool outline, float outline_px) {
    // Widths are matched in 64ths of a pixel, at least 1. texture() and atlas_size() must round
    // the same way, or they would miss the atlas made here.
    int o64 = outline ? std::max(1, int(std::lround(outline_px * 64))) : 0;
    Atlas* atlas = nullptr;
    for (auto& a : atlases)
        if (a->outline == outline && a->outline_64 == o64) atlas = a.get();
    if (!atlas) {
        atlases.push_back(std::make_unique<Atlas>());
        atlas = atlases.back().get();
        atlas->outline = outline;
        atlas->outline_64 = o64;
        atlas->w = atlas_w;
        atlas->h = 64;
        atlas->pixels.assign(size_t(atlas->w) * atlas->h * 4, 0);
    }
    auto it = atlas->glyphs.find(cp);
    if (it != atlas->glyphs.end()) return it->second;

    FT_Face f = FT_Face(face);
    Glyph g;
    // Fonts of different sizes share one FT_Face, which may still be set to another Font's size.
    FT_Set_Char_Size(f, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72);
    FT_UInt index = FT_Get_Char_Index(f, cp);
    // A face without a no-break space uses its ordinary space instead of the missing-glyph box.
    if (index == 0 && cp == 0xa0) index = FT_Get_Char_Index(f, ' ');
    if (FT_Load_Glyph(f, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
        // A 16.16 value, so 688128 is 10.5 pixels. It is read before stroking, so outlined and
        // plain copies advance alike.
        g.advance = f->glyph->linearHoriAdvance / 65536.0f;
        FT_Glyph glyph;
        if (FT_Get_Glyph(f->glyph, &glyph) == 0) {
            if (outline && glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
                FT_Stroker stroker;
                if (FT_Stroker_New(library, &stroker) == 0) {
                    FT_Stroker_Set(stroker, o64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
                    // Replaces the glyph with its outer border and frees the old one. The result
                    // is a filled, fatter shape, not a hollow ring.
                    FT_Glyph_StrokeBorder(&glyph, stroker, 0, 1);
                    FT_Stroker_Done(stroker);
                }
            }
            if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0) {
                FT_BitmapGlyph bg = FT_BitmapGlyph(glyph);
                const FT_Bitmap& bm = bg->bitmap;
                g.left = bg->left;
                g.top = bg->top;
                g.w = int(bm.width);
                g.h = int(bm.rows);
                // Blank glyphs such as the space, and ones too wide for a row, take no room in the
                // atlas but keep their advance.
                if (g.w > 0 && g.h > 0 && g.w + 2 < atlas->w) {
                    // Starts a new row when the glyph and its gap don't fit: at pen_x 250 in a 256
                    // wide atlas, a 10 wide glyph needs 261.
                    if (atlas->pen_x + g.w + 1 > atlas->w) {
                        atlas->pen_x = 1;
                        atlas->pen_y += atlas->row_h + 1;
                        atlas->row_h = 0;
                    }
                    // The height doubles until the glyph fits: pen_y 60 and a 20 high glyph need
                    // 81, so 64 becomes 128.
                    if (atlas->pen_y + g.h + 1 > atlas->h) {
                        int h = atlas->h;
                        while (atlas->pen_y + g.h + 1 > h) h *= 2;
                        if (h > 4096) {
                            log(LogLevel::warning, "a font atlas is full; a glyph is left out");
                            // The empty glyph is cached, so the warning comes once per character
                            // and atlas.
                            g.w = g.h = 0;
                            FT_Done_Glyph(glyph);
                            return atlas->glyphs[cp] = g;
                        }
                        // Rows keep their bytes as the atlas grows downwards; only the texture coordinates change.
                        atlas->h = h;
                        atlas->pixels.resize(size_t(atlas->w) * size_t(h) * 4, 0);
                        // A glyph at row 32 has v = 0.5 in a 64 high atlas but 0.25 once it is 128
                        // high, so coordinates worked out earlier point to the wrong place.
                        ++growth;
                    }
                    g.ax = atlas->pen_x;
                    g.ay = atlas->pen_y;
                    for (int y = 0; y < g.h; ++y)
                        for (int x = 0; x < g.w; ++x) {
                            // Rows are stepped by pitch, as FreeType may pad them beyond the
                            // glyph's width.
                            uint8_t c = bm.buffer[y * bm.pitch + x];
                            uint8_t* p = &atlas->pixels[(size_t(g.ay + y) * atlas->w + g.ax + x) * 4];
                            p[0] = p[1] = p[2] = p[3] = c;
                        }
                    // The gap of one texel keeps linear filtering from picking up the neighbouring
                    // glyph.
                    atlas->pen_x += g.w + 1;
                    atlas->row_h = std::max(atlas->row_h, g.h);
                    atlas->dirty = true;
                } else {
                    g.w = g.h = 0;
                }
            }
            FT_Done_Glyph(glyph);
        }
    }
    return atlas->glyphs[cp] = g;
}

// Adds up the plain advances without kerning. Measuring also draws any new glyph into the plain
// atlas, which may make it grow.
float Font::width(std::string_view s) {
    float w = 0;
    for (size_t i = 0; i < s.size();) w += glyph(next_codepoint(s, i), false, 0).advance;
    return w;
}

// Uploads the atlas if glyphs were added since the last upload. Ask after the last glyph() call
// for the text: a new upload releases the old texture, so handles from before it are dead. An
// atlas that glyph() has not yet made gives 0.
TextureHandle Font::texture(bool outline, float outline_px) {
    int o64 = outline ? std::max(1, int(std::lround(outline_px * 64))) : 0;
    for (auto& a : atlases) {
        if (a->outline != outline || a->outline_64 != o64) continue;
        if (a->dirty) {
            RenderInterface* r = render_interface();
            // The atlas stays dirty here, so a later call uploads it once there is a render
            // interface.
            if (!r) return 0;
            if (a->texture) r->release_texture(a->texture);
            a->texture = r->generate_texture(a->pixels, a->w, a->h);
            a->dirty = false;
        }
        return a->texture;
    }
    return 0;
}

// The atlas size, for texture coordinates.
std::pair<int, int> atlas_size(Font& f, bool outline, float outline_px) {
    int o64 = outline ? std::max(1, int(std::lround(outline_px * 64))) : 0;
    for (auto& a : f.atlases)
        if (a->outline == outline && a->outline_64 == o64) return {a->w, a->h};
    // No such atlas yet; 1 x 1 can still be divided by.
    return {1, 1};
}

}  // namespace ui::doc
