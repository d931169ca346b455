"""A window's pixels on the screen file of an Xvfb started with -fbdir (an XWD picture)."""
import struct
import subprocess


def window_pixels(screen_file, window_id):
    """(x, y, width, height, pixel): the window's place and size on the screen, and pixel(i, j)
    -> (r, g, b) of the screen at i, j."""
    b = open(screen_file, 'rb').read()
    h = struct.unpack('>25I', b[:100])
    header, bpp, bpl, ncolors = h[0], h[11], h[12], h[19]
    assert bpp == 32, bpp
    base = header + ncolors * 12
    info = subprocess.run(['xwininfo', '-id', str(window_id)], capture_output=True, text=True).stdout

    def field(name):
        for line in info.splitlines():
            if line.strip().startswith(name):
                return int(line.split(':')[1])
        raise SystemExit('no ' + name)

    def pixel(i, j):
        at = base + j * bpl + i * 4
        return (b[at + 2], b[at + 1], b[at])

    return (field('Absolute upper-left X'), field('Absolute upper-left Y'), field('Width'), field('Height'),
            pixel)
