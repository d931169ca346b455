#!/usr/bin/python3
# Makes src/font8x8.cpp, the built-in 8x8 text font (printable ASCII), from DejaVu Sans Mono Bold
# (fonts-dejavu-core) rendered at 10 pixels and cut at a fixed threshold. Run it again only to
# change the font: the table is checked in.
#   /usr/bin/python3 scripts/make_font8x8.py > src/font8x8.cpp
from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
font = ImageFont.truetype(FONT, 10)
top, bottom = font.getbbox("H")[1], font.getbbox("H")[3]
print("// The built-in 8x8 font for text drawn without the GPU (made by scripts/make_font8x8.py from")
print("// DejaVu Sans Mono Bold). One glyph per printable ASCII character, 8 rows, bit 7 the left pixel.")
print('#include "font8x8.hpp"\n')
print("const unsigned char kFont8x8[95][8] = {")
for code in range(32, 127):
    glyph = Image.new("L", (8, 8), 0)
    draw = ImageDraw.Draw(glyph)
    width = font.getlength(chr(code))
    draw.text(((8 - width) / 2, -top + (7 - (bottom - top)) / 2), chr(code), font=font, fill=255)
    rows = []
    for y in range(8):
        bits = 0
        for x in range(8):
            if glyph.getpixel((x, y)) > 100:
                bits |= 0x80 >> x
        rows.append("0x%02x" % bits)
    print("    {%s},  // %r" % (", ".join(rows), chr(code)))
print("};")
