// The built-in 8x8 bitmap font for printable ASCII (32..126): row by row, bit 7 the left pixel.
#pragma once

extern const unsigned char kFont8x8[95][8];
