#!/usr/bin/env bash
# Makes the menu's embedded assets in assets/ui/: the three font faces, the flag and platform sprite
# pictures and their sprite sheets. The results are committed, so the build needs no npm; run this
# again only to change them. Needs npm, rsvg-convert (librsvg2-bin) and python3 with PIL (python3-pil).
set -euo pipefail
cd "$(dirname "$0")/.."
out=assets/ui
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fonts_pkg=@expo-google-fonts/barlow-condensed@0.4.1
flags_pkg=flag-icons@7.6.0
(cd "$work" && npm pack --silent "$fonts_pkg" "$flags_pkg" >/dev/null)
for t in "$work"/*.tgz; do mkdir -p "${t%.tgz}" && tar xzf "$t" -C "${t%.tgz}"; done
fonts=$(echo "$work"/expo-google-fonts-barlow-condensed-*/package)
flags=$(echo "$work"/flag-icons-*/package)

cp "$fonts/500Medium/BarlowCondensed_500Medium.ttf" "$out/BarlowCondensed-Medium.ttf"
cp "$fonts/600SemiBold/BarlowCondensed_600SemiBold.ttf" "$out/BarlowCondensed-SemiBold.ttf"
cp "$fonts/700Bold_Italic/BarlowCondensed_700Bold_Italic.ttf" "$out/BarlowCondensed-BoldItalic.ttf"
cp "$fonts/LICENSE_FONT" "$out/LICENSE-fonts.txt" 2>/dev/null || cp "$fonts/LICENSE" "$out/LICENSE-fonts.txt"
cp "$flags/LICENSE" "$out/LICENSE-flags.txt"

# The flag codes, in the sheet's order (alphabetical); every one must exist in the flag set.
codes="ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo bq br bs bt bv bw by bz
ca cc cd cf cg ch ci ck cl cm cn co cp cr cu cv cw cx cy cz de dg dj dk dm do dz ec ee eg eh er es et eu fi fj fk fm fo fr
ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu ic id ie il im in io iq ir is it je jm jo jp ke
kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me mf mg mh mk ml mm mn mo mp mq mr ms mt mu mv mw
mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pc pe pf pg ph pk pl pm pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd
se sg sh si sj sk sl sm sn so sr ss st sv sx sy sz tc td tf tg th tj tk tl tm tn to tr tt tv tw tz ua ug um un us uy uz va
vc ve vg vi vn vu wf ws xk xx ye yt za zm zw"
mkdir -p "$work/png"
for c in $codes; do
  rsvg-convert -w 48 -h 36 -o "$work/png/flag-$c.png" "$flags/flags/4x3/$c.svg"
done
for m in windows macos linux android eye; do
  rsvg-convert -w 36 -h 36 -o "$work/png/mark-$m.png" "$out/marks/$m.svg"
done

/usr/bin/python3 - "$work/png" "$out" $codes <<'PY'
import sys
from PIL import Image
src, out, codes = sys.argv[1], sys.argv[2], sys.argv[3:]
assert len(codes) == 257 and codes == sorted(codes), len(codes)

sheet = Image.new("RGBA", (1000, 494), (0, 0, 0, 0))
lines = ["/* Flags: sprites named flag- and a two-letter code, 48x36 px, 20 a row, alphabetical. */",
         "@spritesheet flags {", "    src: flags.png;"]
for i, c in enumerate(codes):
    x, y = 1 + 50 * (i % 20), 1 + 38 * (i // 20)
    sheet.paste(Image.open(f"{src}/flag-{c}.png").convert("RGBA"), (x, y))
    lines.append(f"    flag-{c}: {x}px {y}px 48px 36px;")
lines.append("}")
sheet.save(f"{out}/flags.png", optimize=True)
open(f"{out}/flags.rcss", "w").write("\n".join(lines) + "\n")

marks = ["windows", "macos", "linux", "android", "eye"]
sheet = Image.new("RGBA", (190, 38), (0, 0, 0, 0))
lines = ["/* Platform marks and the eye, white, tinted with image-color. */",
         "@spritesheet platforms {", "    src: platforms.png;"]
for i, m in enumerate(marks):
    x = 1 + 38 * i
    sheet.paste(Image.open(f"{src}/mark-{m}.png").convert("RGBA"), (x, 1))
    name = m if m == "eye" else "platform-" + m
    lines.append(f"    {name}: {x}px 1px 36px 36px;")
lines.append("}")
sheet.save(f"{out}/platforms.png", optimize=True)
open(f"{out}/platforms.rcss", "w").write("\n".join(lines) + "\n")
PY
echo "ui assets written to $out"
