#!/usr/bin/env python3
"""The test card that the synthetic set's card program (synthetic_card.s) draws, as data.

The maker assembles the card's palette and rectangles from the tables here, and tests check
pictures against them, so the program and its checks cannot drift apart.

The card is tile layer 0 alone, in front, unscrolled, 8-bit pixels: every tile is solid, tile k
(1..8) of pixel value k, so name table entry k shows palette entry k. All colours are pure (each
component 0 or 255). Palette entry 8 is the input entry: each frame, at the first line's
interrupt, the program sets it from the io window's three input bytes (active low, 0xFF all
released): red when the system byte is 0xFF, green when the middle byte is (its EEPROM bit 5
aside), blue when the player byte is. So everything released is white, any pressed player input
turns the input rectangle yellow, a pressed system input (coin, start, service) turns it cyan.

The card also sounds. The program sends the sound board command N (1, 2, 3, ...) at frame
COMMAND_EVERY * N; the board's program (synthetic_card_sound.s) plays command N as a sine of
PITCHES[(N - 1) % len(PITCHES)] Hz for TONE_SECONDS, on the first chip for odd N and the second
for even N: the front pair and the rear pair of the four-channel layout, both halves of stereo.
Command 0 plays nothing. The maker assembles the pitch words and the sine from the tables here.

usage: test_card.py check [--input RRGGBB] PICTURE.png [[--input RRGGBB] PICTURE.png]...
    Each PICTURE must be 496 x 384; every pixel is compared with the card whose input rectangle
    has the colour of the last --input before it (white before any). Prints "ok", or the first
    differences of each picture that differs (and exits 1).
       test_card.py sound SOUND.raw --channels 2|6 --frames N [--paced RATE]
    SOUND is what the program played in a run of N frames: 16-bit samples at 44,100 Hz, stereo or
    the four-channel layout's 5.1 stream (the front pair, centre, LFE, the rear pair). Every stretch
    of sound must be the tone of the next command, on its pair and nowhere else, and there is one
    for each command sent in time for its tone to end within the run. With --paced (the board kept
    the arcade's pace, and the stream played a steady RATE seconds a second meanwhile) the first
    tone must come no earlier than four frames before its command's frame, and each next one
    COMMAND_EVERY frames of the stream after the one before, from six frames less to four more.
    Prints a line a tone and "ok", or the differences (and exits 1).
"""
import sys

WIDTH, HEIGHT, TILE = 496, 384, 8

# Palette entry: (name, (r, g, b)); entry 0 is the background (tile 0 is all zero).
PALETTE = [
    ("blue", (0, 0, 255)),
    ("white", (255, 255, 255)),
    ("yellow", (255, 255, 0)),
    ("cyan", (0, 255, 255)),
    ("green", (0, 255, 0)),
    ("magenta", (255, 0, 255)),
    ("red", (255, 0, 0)),
    ("black", (0, 0, 0)),
]
INPUT_ENTRY = 8
BACKGROUND = 0

# (name, column, row, columns, rows, palette entry), in tiles; drawn in this order, none overlap.
RECTANGLES = [
    ("corner top left", 0, 0, 2, 2, 1),
    ("corner top right", 60, 0, 2, 2, 6),
    ("corner bottom left", 0, 46, 2, 2, 4),
    ("corner bottom right", 60, 46, 2, 2, 2),
    ("bar white", 3, 4, 8, 20, 1),
    ("bar yellow", 11, 4, 8, 20, 2),
    ("bar cyan", 19, 4, 8, 20, 3),
    ("bar green", 27, 4, 8, 20, 4),
    ("bar magenta", 35, 4, 8, 20, 5),
    ("bar red", 43, 4, 8, 20, 6),
    ("bar black", 51, 4, 8, 20, 7),
    ("input", 23, 28, 16, 16, INPUT_ENTRY),
]

RELEASED = (255, 255, 255)

# The sounds.
PITCHES = [220, 330, 440, 550]  # Hz, by (command - 1) % 4
TONE_SECONDS = 0.25
COMMAND_EVERY = 30  # frames; synthetic_card.s counts them
ARCADE_HZ = 57.52416  # the arcade's frame rate
SAMPLE_RATE = 44100  # the sound board's output
WAVE_LENGTH = 64  # samples of the one period of sine in sound RAM
WAVE_PEAK = 0x4000  # the sine's peak: a quarter of full scale on the chip's pair, an eighth mixed


def input_colour(system, middle, player):
    """The input entry's colour for the three input bytes (active low)."""
    return (255 if system == 0xFF else 0, 255 if middle | 0x20 == 0xFF else 0, 255 if player == 0xFF else 0)


def palette_word(rgb):
    """The 16-bit palette colour: 5 bits a channel, red lowest; components are 0 or 255."""
    r, g, b = (31 if c else 0 for c in rgb)
    return b << 10 | g << 5 | r


def tone_of_command(n):
    """(Hz, "front" or "rear") that sound command n plays; None for 0."""
    if n == 0:
        return None
    return PITCHES[(n - 1) % len(PITCHES)], "front" if n % 2 else "rear"


def pitch_word(hz):
    """The slot's pitch register (octave in bits 11..14, frequency number in bits 0..9) that plays
    the sine at the nearest pitch to hz: a step of 2^octave * (1 + fns / 1024) samples a tick."""
    import math
    ratio = hz * WAVE_LENGTH / SAMPLE_RATE
    octave = math.floor(math.log2(ratio))
    fns = round((ratio / 2 ** octave - 1) * 1024)
    if fns == 1024:
        octave, fns = octave + 1, 0
    assert -8 <= octave <= 7
    return (octave & 0xF) << 11 | fns


def played_hz(word):
    """The pitch in Hz that the pitch register word plays (the chip's step, whole units)."""
    o = ((word >> 11) & 0xF) ^ 8
    f = (word & 0x3FF) + 0x400
    step = f << (o - 6) if o >= 6 else f >> (6 - o)
    return step / 0x1000 * SAMPLE_RATE / WAVE_LENGTH


def sine_wave():
    """One period of the sine, as signed 16-bit samples."""
    import math
    return [round(WAVE_PEAK * math.sin(2 * math.pi * i / WAVE_LENGTH)) for i in range(WAVE_LENGTH)]


def rectangles(input_rgb=RELEASED):
    """(name, x, y, width, height, (r, g, b)) in pixels."""
    return [(name, c * TILE, r * TILE, w * TILE, h * TILE, input_rgb if e == INPUT_ENTRY else PALETTE[e][1])
            for name, c, r, w, h, e in RECTANGLES]


def background_points():
    """Points of the background: between the bars and the input rectangle, and beside the corners."""
    return [(WIDTH // 2, 20), (WIDTH // 2, 208), (100, 288), (400, 288), (8, 200), (487, 200)]


def expected(input_rgb=RELEASED):
    """The whole card as rows of (r, g, b)."""
    rows = [[PALETTE[BACKGROUND][1]] * WIDTH for _ in range(HEIGHT)]
    for _, x, y, w, h, rgb in rectangles(input_rgb):
        for yy in range(y, y + h):
            rows[yy][x:x + w] = [rgb] * w
    return rows


def check_centres(pixel, left, top, width, height, input_rgb=RELEASED, tolerance=0):
    """Texts of the differences at each rectangle's centre and at the background points, the card
    lying at (left, top) and drawn width x height in the picture that pixel(x, y) -> (r, g, b) reads."""
    def at(x, y):
        return pixel(left + int(x * width / WIDTH), top + int(y * height / HEIGHT))

    points = [(name, x + w / 2, y + h / 2, rgb) for name, x, y, w, h, rgb in rectangles(input_rgb)]
    points += [("background", x, y, PALETTE[BACKGROUND][1]) for x, y in background_points()]
    out = []
    for name, x, y, rgb in points:
        got = tuple(at(x, y)[:3])
        if any(abs(a - b) > tolerance for a, b in zip(got, rgb)):
            out.append("%s at (%d, %d): %s, not %s" % (name, x, y, got, rgb))
    return out


def check_picture(path, input_rgb=RELEASED):
    """Texts of the differences between a 496 x 384 picture file and the card, pixel by pixel."""
    from PIL import Image
    image = Image.open(path).convert("RGB")
    if image.size != (WIDTH, HEIGHT):
        return ["the picture is %d x %d, not %d x %d" % (image.size + (WIDTH, HEIGHT))]
    got = list(image.getdata())
    out = []
    for y, row in enumerate(expected(input_rgb)):
        for x, rgb in enumerate(row):
            if got[y * WIDTH + x] != rgb:
                out.append("(%d, %d): %s, not %s" % (x, y, got[y * WIDTH + x], rgb))
                if len(out) >= 10:
                    return out
    return out


def check_sound(path, channels, frames, rate=None):
    """(report lines, differences) of a sound file of a run of `frames` frames against the commands;
    with `rate`, the stream's seconds a second while the board kept the arcade's pace, their times too."""
    import numpy as np
    a = np.fromfile(path, dtype="<i2")
    a = a[:len(a) // channels * channels].reshape(-1, channels).astype(np.float64)
    pairs = {"front": (0, 1), "rear": (0, 1)} if channels == 2 else {"front": (0, 1), "rear": (4, 5)}
    frame = SAMPLE_RATE / ARCADE_HZ  # an arcade frame in samples
    window = round(TONE_SECONDS * SAMPLE_RATE)
    report, diffs = [], []
    if channels == 6 and a[:, 2:4].any():
        diffs.append("the centre or LFE channel carries sound")
    # Stretches of sound, joined across the samples where a wave passes 0.
    sounding = np.flatnonzero(np.diff(np.concatenate([[0], a.any(axis=1).astype(np.int8), [0]])))
    runs = []
    for start, end in zip(sounding[0::2], sounding[1::2]):
        if runs and start - runs[-1][1] < 0.001 * SAMPLE_RATE:
            runs[-1][1] = end
        else:
            runs.append([start, end])
    # Sent: the commands of the run. In time: those whose tone ends within it even with the output's
    # lead (at most four frames), the frame the byte waits to be handed over, and a frame to spare.
    sent = frames // COMMAND_EVERY
    in_time = sum(1 for n in range(1, sent + 1) if COMMAND_EVERY * n + TONE_SECONDS * ARCADE_HZ + 6 <= frames)
    if not in_time <= len(runs) <= sent:
        diffs.append("%d tones, not %d to %d (the commands sent in time, and all sent)" % (len(runs), in_time, sent))
    for k, (start, end) in enumerate(runs[:sent]):
        n = k + 1
        hz, pair = tone_of_command(n)
        want = played_hz(pitch_word(hz))
        seconds = (end - start) / SAMPLE_RATE
        line = "tone %d: at %.3f s, %.3f s long" % (n, start / SAMPLE_RATE, seconds)
        if end == len(a) and start + window > len(a):
            report.append(line + ", cut by the end of the run")
            if k + 1 != len(runs):
                diffs.append("tone %d: cut short" % n)
            continue
        if abs(seconds - TONE_SECONDS) > 0.01:
            diffs.append("tone %d: %.3f s long, not %.3f" % (n, seconds, TONE_SECONDS))
        freqs = np.fft.rfftfreq(window, 1 / SAMPLE_RATE)
        taper = np.hanning(window)
        # The pitch's own bins, in this window and the one before (which may hold the end of the
        # tone before, at another pitch).
        near = np.abs(freqs - want) <= 1.5 * SAMPLE_RATE / window
        for c in pairs[pair]:
            spectrum = np.abs(np.fft.rfft(a[start:start + window, c] * taper))
            before = np.zeros(window)
            before[window - min(window, start):] = a[max(0, start - window):start, c]
            quiet = np.abs(np.fft.rfft(before * taper))[near].max()
            peak = freqs[spectrum.argmax()]
            above = 20 * np.log10(spectrum[near].max() / quiet) if quiet > 0 else float("inf")
            line += "; channel %d: %.0f Hz, %s" % (
                c, peak, "%.0f dB above the window before" % above if quiet > 0 else "silence before")
            if not near[spectrum.argmax()]:
                diffs.append("tone %d, channel %d: the strongest peak is at %.1f Hz, not %.1f" % (n, c, peak, want))
            if not above >= 20:
                diffs.append("tone %d, channel %d: %.1f dB above the window before, not 20" % (n, c, above))
        for other, cs in pairs.items():
            if other != pair and cs != pairs[pair] and a[start:end, list(cs)].any():
                diffs.append("tone %d: heard on the %s pair too" % (n, other))
        report.append(line)
    if rate and runs:
        # The stream starts before the board. The program plays the first byte one frame after it
        # reaches the output and keeps the bytes' spacing, but moves its schedule to stay with a
        # stream that runs faster or slower than the board (the disk driver's does: it sleeps a
        # whole number of milliseconds a buffer, and rendering adds to that): a byte that would
        # play more than four frames ahead plays one frame ahead instead, up to three frames
        # sooner, and one that would have played already plays a frame and up to a buffer later.
        # The board hands the bytes over once a frame, the device takes a buffer at a time.
        if runs[0][0] < rate * (COMMAND_EVERY - 4) * frame:
            diffs.append("the first tone at %.3f s, too soon for its command's frame" % (runs[0][0] / SAMPLE_RATE))
        for k in range(1, min(len(runs), sent)):
            gap = (runs[k][0] - runs[k - 1][0]) / frame
            if not -6 <= gap - rate * COMMAND_EVERY <= 4:
                diffs.append("tones %d and %d: %.1f frames apart, not %.1f" % (k, k + 1, gap, rate * COMMAND_EVERY))
    return report, diffs


def main(argv):
    if argv and argv[0] == "sound" and len(argv) >= 2:
        channels, frames, rate, i = 2, 0, None, 2
        while i < len(argv):
            if argv[i] == "--paced" and i + 1 < len(argv) and argv[i + 1].replace(".", "", 1).isdigit():
                rate, i = float(argv[i + 1]), i + 2
            elif argv[i] in ("--channels", "--frames") and i + 1 < len(argv) and argv[i + 1].isdigit():
                v = int(argv[i + 1])
                channels, frames = (v, frames) if argv[i] == "--channels" else (channels, v)
                i += 2
            else:
                sys.stderr.write(__doc__)
                return 2
        if channels not in (2, 6) or frames <= 0:
            sys.stderr.write(__doc__)
            return 2
        report, diffs = check_sound(argv[1], channels, frames, rate)
        print("\n".join(report + (diffs or ["ok"])))
        return 1 if diffs else 0
    if not argv or argv[0] != "check" or len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    input_rgb, diffs, i = RELEASED, [], 1
    while i < len(argv):
        if argv[i] == "--input" and i + 1 < len(argv):
            v = int(argv[i + 1], 16)
            input_rgb = (v >> 16, (v >> 8) & 0xFF, v & 0xFF)
            i += 2
            continue
        diffs += ["%s: %s" % (argv[i], d) for d in check_picture(argv[i], input_rgb)]
        i += 1
    print("\n".join(diffs) if diffs else "ok")
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
