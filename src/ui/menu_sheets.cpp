// The menu's documents as text: the page document's skeleton and style sheet, and the overlay
// document's style and body. Sizes are in dp (1/720 of the window's height).
#include "ui/menu_ui.hpp"

namespace ui {

// Supplies fixed markup and styling that other code fills in by id and class. The page document
// comes in two parts, a complete skeleton and a bare list of rules that has to be applied to it
// separately; the overlay's text is a single run that starts inside a style element and goes on
// through the body. Each text is a function-local static, built at the first call, so the returned
// reference stays valid until the program exits. The names are a contract: MenuListener, for one,
// looks for the classes row, info, slider and ckey.
const std::string& page_skeleton() {
    // crumb, rows, qrbox, note and ver start empty, while the title and the key hints have text
    // from the start. shade stands before panel because both are positioned absolutely and neither
    // has a z-index: the later one is drawn on top, so the gradient stays behind the menu. qrbox
    // sits inside panel, so its left of 548dp counts from the panel's edge; the panel is 520dp
    // wide, which leaves a gap of 28dp beside the rows. The pairs of non-breaking spaces keep the
    // hints apart where plain spaces would collapse into one.
    static const std::string text =
        "<rml>\n<head>\n<title>Menu</title>\n</head>\n<body>\n"
        "<div id=\"shade\"></div>\n"
        "<div id=\"panel\">\n"
        "<div id=\"title\">PAUSED</div>\n"
        "<div id=\"crumb\"></div>\n"
        "<div id=\"rows\"></div>\n"
        "<div id=\"qrbox\"></div>\n"
        "<div id=\"note\"></div>\n"
        "<div id=\"hint\"><span class=\"key\">Arrows</span> / <span class=\"key\">D-pad</span> choose"
        "&nbsp;&nbsp;<span class=\"key\">Left Right</span> change"
        "&nbsp;&nbsp;<span class=\"key\">Enter</span> / <span class=\"key\">A</span> select"
        "&nbsp;&nbsp;<span class=\"key\">Esc</span> / <span class=\"key\">B</span> back</div>\n"
        "<div id=\"ver\"></div>\n"
        "</div>\n"
        "</body>\n</rml>\n";
    // The blocks stack to nearly the whole 720dp, counting padding and borders outside the heights
    // as CSS does by default. From the panel's top at 24dp, title takes 48 + 2 + 3 = 53, crumb 24
    // + 4 = 28, a full rows block 448, note 8 + 80 = 88, hint 8 + 22 = 30 and ver 4 + 18 = 22,
    // which ends at 693dp. That leaves 27dp, so a block that grows by more, or a larger new one in
    // the flow, needs its room taken from another, for instance from the max-height of rows.
    return text;
}

// An ordinary row takes 29 + 3 = 32dp, so the 448dp of rows shows exactly 14 before it scrolls; a
// tall row takes 60 + 3 = 63dp, so seven fit in 441dp. The note has a fixed height and hides its
// overflow, which keeps the hint below it from moving as the note's text changes. In a tall row
// the label may shrink to nothing and clips what does not fit, so a long name gives way instead of
// pushing the other parts out. A wide code key is 196dp: four keys of 46dp and the three gaps of
// 4dp between them.
const std::string& page_style_sheet() {
    // Where two rules are equally specific the later one wins, so the order here matters. .row.dim
    // follows .row.selected, which keeps the label of a selected dim row grey. The slider's over
    // rules name as many classes as those of its plain fill and must stay after them, or the part
    // past the mark would get rounded left corners. A more specific rule wins from any place:
    // .pvalue.short gives 70dp although the 190dp of .pvalue comes later. The raw string ends at
    // the first closing parenthesis directly followed by a double quote, so no rule may contain
    // that pair.
    static const std::string text = R"(
body { width: 100%; height: 100%; font-family: "Barlow Condensed"; font-weight: 600; font-size: 24dp; color: #f1e6e0; }
div { display: block; }
#shade { position: absolute; left: 0; top: 0; width: 100%; height: 100%; decorator: horizontal-gradient(#100404f2 #10040450); }
#panel { position: absolute; left: 9%; top: 24dp; width: 520dp; }
#title { font-size: 46dp; font-weight: 700; font-style: italic; color: #ff6a1f; height: 48dp; line-height: 48dp; padding-bottom: 2dp; border-bottom: 3dp #ff6a1f; white-space: nowrap; }
#crumb { height: 24dp; margin-bottom: 4dp; font-size: 18dp; font-weight: 500; color: #c99a8a; white-space: nowrap; overflow: hidden; }
#rows { max-height: 448dp; overflow-y: auto; }
#rows scrollbarvertical { width: 6dp; margin-left: 6dp; }
#rows scrollbarvertical slidertrack { background-color: #2a1a16; border-radius: 3dp; }
#rows scrollbarvertical sliderbar { background-color: #ff8a2c; border-radius: 3dp; min-height: 24dp; }
#rows scrollbarvertical sliderarrowdec, #rows scrollbarvertical sliderarrowinc { width: 0dp; height: 0dp; }
#note { margin-top: 8dp; height: 80dp; overflow: hidden; font-size: 18dp; line-height: 20dp; font-weight: 500; color: #c99a8a; }
#hint { margin-top: 8dp; height: 22dp; line-height: 22dp; font-size: 17dp; font-weight: 500; color: #c99a8a; white-space: nowrap; }
.key { color: #f1e6e0; }
#ver { margin-top: 4dp; height: 18dp; line-height: 18dp; font-size: 15dp; font-weight: 500; color: #8a6a60; white-space: nowrap; }

.row { display: flex; height: 29dp; line-height: 29dp; padding: 0 16dp; margin-bottom: 3dp; font-size: 23dp; color: #e6d3cc; white-space: nowrap; transition: padding-left 0.12s cubic-out; }
.row .label { flex: 1 0 auto; margin-right: 18dp; }
.row .value { flex: 0 1 auto; overflow: hidden; color: #ff9a3c; text-align: right; }
.row.selected { decorator: horizontal-gradient(#ff8a2c #e8251f); color: #1a0705; padding-left: 28dp; }
.row.selected .value { color: #1a0705; }
.row.info { height: 26dp; line-height: 26dp; font-size: 19dp; font-weight: 500; margin-bottom: 0; }
.row.info .value { color: #f1e6e0; }
.row.dim { color: #7a6e6a; }
.row.dim .value, .row.dim .detail { color: #6a605c; }
.row.tall { height: 60dp; line-height: 26dp; align-items: center; }
.row.tall .label { display: block; flex: 1 1 0dp; min-width: 0dp; overflow: hidden; }
.row.tall.three { height: 78dp; }
.row .thumb { flex: 0 0 auto; width: 72dp; height: 54dp; margin-right: 14dp; border: 1dp #000000; }
.row .thumb.none { background-color: #1a1c22; }
.row .line, .row .detail { display: block; }
.row .detail { font-size: 17dp; line-height: 22dp; color: #b8a8a2; }
.row.selected .detail { color: #3a1a10; }
.row .flag { width: 21dp; height: 16dp; margin-right: 10dp; border: 1dp #000000; vertical-align: baseline; }
.row .eye { width: 22dp; height: 22dp; margin-right: 3dp; margin-left: 10dp; vertical-align: middle; image-color: #f1e6e0; }
.row.selected .eye { image-color: #1a0705; }
.row .speed { flex: 0 0 auto; display: flex; align-items: center; color: #e6d3cc; }
.row.selected .speed { color: #1a0705; }
.row .bars { display: flex; align-items: flex-end; height: 16dp; margin: 4dp 8dp 0 0; }
.row .bar { display: block; width: 4dp; margin-left: 2dp; background-color: #4a4a4a; border: 1dp #000000; }
.row .g .on { background-color: #5fd35f; }
.row .y .on { background-color: #ffd34a; }
.row .r .on { background-color: #e05555; }
.row .pbar { display: block; width: 240dp; min-width: 60dp; flex: 0 6 auto; height: 12dp; margin: 9dp 14dp 0 0; decorator: vertical-gradient(#08090c #262a33); border: 1dp #000000; border-radius: 6dp; }
.row.selected .pbar { decorator: vertical-gradient(#3a0a05 #6a1a10); }
.row .pfill { display: block; height: 100%; }
.row .pfill .gt { display: block; height: 50%; decorator: vertical-gradient(#fff6c8 #ffe06a); border-radius: 5dp 0dp 0dp 0dp; }
.row .pfill .gb { display: block; height: 50%; decorator: vertical-gradient(#e8a800 #ffcf3a); border-radius: 0dp 0dp 0dp 5dp; }
.row .pfill.full .gt { border-radius: 5dp 5dp 0dp 0dp; }
.row .pfill.full .gb { border-radius: 0dp 0dp 5dp 5dp; }
.row .pbar.green .gt { decorator: vertical-gradient(#d8ffd8 #8fe88f); }
.row .pbar.green .gb { decorator: vertical-gradient(#3fae3f #6fd46f); }
.row .pbar.red .gt { decorator: vertical-gradient(#ffd8d0 #ff8a7a); }
.row .pbar.red .gb { decorator: vertical-gradient(#c03028 #e85a4a); }
.row .pbar.short { width: 110dp; }
.row .value.pvalue.short { width: 70dp; }
.row .value.pvalue { width: 190dp; flex: 0 0 auto; }
.row .pbar.slider { position: relative; width: 220dp; height: 16dp; margin-top: 7dp; border-radius: 8dp; }
.row .pbar.slider .pfill { position: absolute; left: 0; top: 0; }
.row .pbar.slider .pfill .gt { border-radius: 7dp 0dp 0dp 0dp; }
.row .pbar.slider .pfill .gb { border-radius: 0dp 0dp 0dp 7dp; }
.row .pbar.slider .pfill.full .gt { border-radius: 7dp 7dp 0dp 0dp; }
.row .pbar.slider .pfill.full .gb { border-radius: 0dp 0dp 7dp 7dp; }
.row .slider .pfill.over .gt { decorator: vertical-gradient(#ffd2a8 #ff9a3c); border-radius: 0dp 0dp 0dp 0dp; }
.row .slider .pfill.over .gb { decorator: vertical-gradient(#d84a10 #ff7a2c); border-radius: 0dp 0dp 0dp 0dp; }
.row .slider .pfill.over.full .gt { border-radius: 0dp 7dp 0dp 0dp; }
.row .slider .pfill.over.full .gb { border-radius: 0dp 0dp 7dp 0dp; }
.row .value.svalue { width: 100dp; flex: 0 0 auto; }
.row .arrow { color: #c99a8a; }
.row.selected .arrow { color: #1a0705; }
.rbadge { display: block; flex: 0 0 auto; width: 76dp; height: 20dp; line-height: 20dp; margin: 4dp 0 0 10dp; text-align: center; font-size: 15dp; border-radius: 10dp; border: 1dp #000000; background-color: #4a4a50; color: #e8e8ec; }
.rbadge.wide { width: 124dp; }
.rbadge.g { background-color: #5fd35f; color: #0d2a0d; }
.rbadge.y { background-color: #ffd34a; color: #2a2000; }
.rbadge.r { background-color: #e05555; color: #ffffff; }
.rbadge.o { background-color: transparent; color: #ff9a3c; border: 2dp #ff6a1f; }
.row.btn { justify-content: center; text-align: center; height: 36dp; line-height: 34dp; margin: 10dp 70dp 6dp 70dp; font-size: 25dp; color: #ff9a3c; border: 2dp #ff6a1f; border-radius: 18dp; }
.row.btn .label { flex: 0 1 auto; margin-right: 0; }
.row.btn.selected { color: #1a0705; border-color: #ffd0a0; }
.row.btn.on { color: #0d2a0d; border-color: #3fae3f; decorator: vertical-gradient(#8fe88f #3fae3f); }
.row.btn.on.selected { border-color: #ffffff; }
.row.btn.dim { color: #6a605c; border-color: #4a403c; }
.row.btn.info { color: #8a7a74; }
.row.btn.long { font-size: 19dp; }

#textbox { margin: 6dp 16dp 14dp 16dp; padding: 8dp 12dp; min-height: 40dp; font-size: 26dp; color: #ffe0c0; background-color: #00000080; border-bottom: 3dp #ff6a1f; white-space: pre-wrap; }
#textbox.multi { min-height: 180dp; font-size: 22dp; }
.tcursor { color: #ff9a3c; }
#codebox { margin: 6dp 0 14dp 16dp; height: 58dp; }
.slot { display: inline-block; width: 42dp; height: 52dp; line-height: 52dp; margin-right: 8dp; text-align: center; font-size: 42dp; color: #ff9a3c; border-bottom: 3dp #8a6a60; }
.slot.cur { border-bottom: 3dp #ff6a1f; }
.krow { display: flex; margin-left: 16dp; margin-bottom: 4dp; }
.ckey { display: block; width: 46dp; height: 40dp; line-height: 40dp; margin-right: 4dp; text-align: center; font-size: 26dp; color: #e6d3cc; background-color: #3a120ccc; }
.ckey.wide { width: 196dp; font-size: 22dp; }
.ckey.ready { color: #ff9a3c; }
.ckey.sel { decorator: horizontal-gradient(#ff8a2c #e8251f); color: #1a0705; }
.ckey.space { font-size: 15dp; }
#qrbox { position: absolute; left: 548dp; top: 96dp; }
.qrrow { display: block; height: 6dp; white-space: nowrap; }
.qm, .ql { display: inline-block; width: 6dp; height: 6dp; }
.qm { background-color: #000000; }
.ql { background-color: #ffffff; }

.ring { position: relative; width: 250dp; height: 250dp; }
.rl { position: absolute; height: 4dp; transform-origin: 0% 50%; border-radius: 2dp; }
.rl.thin { height: 2dp; }
.rl.g { background-color: #5fd35f; }
.rl.y { background-color: #ffd34a; }
.rl.r { background-color: #e05555; }
.rl.off { background-color: #3a3436; }
.rl.faint { opacity: 0.4; }
.rs { position: absolute; width: 44dp; height: 44dp; border-radius: 22dp; border: 2dp #8a8a90; background-color: #22252b; text-align: center; line-height: 40dp; font-size: 17dp; color: #ffffff; }
.rs.me { border-color: #ff6a1f; }
.rs.sel { background-color: #3a2a1e; border-color: #ffd0a0; }
.rs.out { border-color: #3a3436; background-color: #1a1b1f; color: #55565c; }
.rn { position: absolute; width: 90dp; text-align: center; font-size: 15dp; color: #e6d3cc; white-space: nowrap; }
.rn.out { color: #55565c; }
.rt { position: absolute; width: 56dp; height: 18dp; line-height: 18dp; text-align: center; font-size: 14dp; color: #ffffff; background-color: #16171bdd; border-radius: 4dp; }
#sf { position: absolute; left: 0; top: 0; }
@keyframes ping { 0% { left: 0%; } 50% { left: 100%; } 100% { left: 0%; } }
.rfx { position: absolute; height: 0dp; transform-origin: 0% 50%; }
.rping { position: absolute; top: 0dp; left: 0%; width: 0dp; height: 0dp; animation: 1.6s cubic-in-out infinite ping; }
.rglow2 { position: absolute; left: -8dp; top: -8dp; width: 16dp; height: 16dp; border-radius: 8dp; background-color: #ffffff1a; }
.rglow1 { position: absolute; left: -5dp; top: -5dp; width: 10dp; height: 10dp; border-radius: 5dp; background-color: #ffffff40; }
.rcore { position: absolute; left: -2dp; top: -2dp; width: 4dp; height: 4dp; border-radius: 2dp; background-color: #ffffffcc; }
)";
    // The ring's lines (rl) and the tracks of its moving dots (rfx) get no position, width or
    // rotation from these rules, so the elements must carry their own. Both turn about the middle
    // of their left end: left and top fix where a line starts, and rotation swings its far end.
    // The ping keyframes take rping's left from 0% to 100% and back in 1.6 seconds, measured on
    // the enclosing rfx, so the dot runs the length of that line at any angle. Offsets of minus
    // half the size centre the glows on the dot: 16dp wide at -8dp, 10dp at -5dp.
    return text;
}

// The text starts in the middle of a style element, so whatever is put before it has to open rml,
// head and style. Rules placed there come earlier and lose to equally specific ones here. loading,
// swcover, watchb and notice begin with display none and stay hidden until that property is
// changed; corner and net are displayed from the start but have no content yet. The bar gradients
// and the signal colours repeat those of the page's sheet, so a changed colour has to be edited in
// both to keep the two documents alike.
const std::string& overlay_tail() {
    // A bar's fill is two halves, gt over gb, and their corner radius is the bar's own less its
    // border, so the fill follows the inside of the frame: 11 - 2 = 9dp for lbar, 5 - 1 = 4dp for
    // a seat's bar. A changed border or radius therefore means new values for the halves. Only the
    // starting side is round until the full class rounds the other, so code that sets a width of
    // 100% has to set that class too. sbar's fill has an automatic left margin and grows from the
    // right, so its corners are mirrored.
    static const std::string text = R"(
body { width: 100%; height: 100%; font-family: "Barlow Condensed"; font-weight: 600; }
div { display: block; }
#loading { display: none; position: absolute; left: 0; top: 0; width: 100%; height: 100%; background-color: #0b0d12; }
#loading .box { position: absolute; left: 0; width: 100%; top: 42%; text-align: center; }
#loading .title { display: block; font-size: 44dp; color: #ffd34a; font-effect: outline(2dp #000000); }
#lsub { display: block; margin-top: 4dp; font-size: 20dp; color: #8d939e; }
#lbar { display: block; width: 420dp; height: 22dp; margin: 18dp auto 0 auto; decorator: vertical-gradient(#08090c #262a33); border: 2dp #000000; border-radius: 11dp; }
#lfill { display: block; height: 100%; width: 0%; }
.gt { display: block; height: 50%; decorator: vertical-gradient(#fff6c8 #ffe06a); }
.gb { display: block; height: 50%; decorator: vertical-gradient(#e8a800 #ffcf3a); }
#lfill .gt { border-radius: 9dp 0dp 0dp 0dp; }
#lfill .gb { border-radius: 0dp 0dp 0dp 9dp; }
#lfill.full .gt { border-radius: 9dp 9dp 0dp 0dp; }
#lfill.full .gb { border-radius: 0dp 0dp 9dp 9dp; }
#lpct { display: block; margin-top: 8dp; font-size: 26dp; color: #ffffff; font-effect: outline(2dp #000000); }
#loading .detail { display: block; margin-top: 10dp; font-size: 22dp; color: #c8ccd4; }
#loading .detail.problem { color: #ff7a6a; }
#lsteps { display: block; margin-top: 22dp; font-size: 20dp; color: #5d636e; }
#lsteps .done { color: #5fd35f; }
#lsteps .now { color: #ffffff; }
#lsteps .sep { color: #3d424c; margin: 0 10dp; }
#lbtns { display: block; margin-top: 26dp; }
#lbtns .b { display: block; width: 360dp; margin: 10dp auto 0 auto; padding: 7dp 0; font-size: 26dp; color: #c8ccd4; border: 2dp #3a3f4a; border-radius: 8dp; background-color: #14171e; }
#lbtns .b.sel { color: #0b0d12; background-color: #ffd34a; border-color: #000000; }
#corner { position: absolute; right: 16dp; top: 10dp; }
#fps { display: block; text-align: right; font-size: 26dp; color: #ffd34a; font-effect: outline(2dp #000000); }
#watchb { display: none; position: absolute; left: 0; width: 100%; bottom: 28dp; text-align: center; font-size: 22dp; color: #ffffff; font-effect: outline(2dp #000000); }
#watchb .key { font-size: 15dp; padding: 0 6dp; margin: 0 2dp; border: 1dp #c8ccd4; border-radius: 4dp; background-color: #2a2e38; font-effect: none; }
#watchb .pill { display: inline-block; padding: 4dp 14dp; background-color: #0b0d12d9; border: 1dp #000000; border-radius: 16dp; }
#notice { display: none; position: absolute; left: 0; width: 100%; top: 28dp; text-align: center; font-size: 22dp; color: #ffffff; font-effect: outline(2dp #000000); }
#notice .pill { display: inline-block; padding: 4dp 14dp; background-color: #0b0d12d9; border: 1dp #000000; border-radius: 16dp; }
#swcover { display: none; position: absolute; left: 0; top: 0; width: 100%; height: 100%; background-color: #000000cc; }
#swcover .t { position: absolute; left: 0; width: 100%; top: 44%; text-align: center; font-size: 40dp; color: #ffd34a; font-effect: outline(2dp #000000); }
#net { position: absolute; right: 16dp; top: 35%; }
.head { display: flex; justify-content: flex-end; align-items: center; height: 24dp; margin-bottom: 8dp; font-size: 20dp; color: #ffd34a; font-effect: outline(2dp #000000); }
.seat { display: flex; justify-content: flex-end; align-items: flex-end; height: 24dp; font-size: 20dp; color: #ffd34a; font-effect: outline(2dp #000000); }
.seat.player { color: #ffffff; }
.seat.fresh { color: #7fe07f; }
.seat.dim { color: #9a9a9a; }
.seat .p { margin-right: 6dp; }
.seat .name { white-space: nowrap; }
.seat .st { margin-left: 8dp; white-space: nowrap; }
.seat .pbar { display: inline-block; width: 60dp; height: 10dp; margin: 0 0 3dp 8dp; decorator: vertical-gradient(#08090c #262a33); border: 1dp #000000; border-radius: 5dp; }
.seat .pfill { display: block; height: 100%; }
.seat .pfill .gt { border-radius: 4dp 0dp 0dp 0dp; }
.seat .pfill .gb { border-radius: 0dp 0dp 0dp 4dp; }
.seat .pfill.full .gt { border-radius: 4dp 4dp 0dp 0dp; }
.seat .pfill.full .gb { border-radius: 0dp 0dp 4dp 4dp; }
.green .gt { decorator: vertical-gradient(#d8ffd8 #8fe88f); }
.green .gb { decorator: vertical-gradient(#3fae3f #6fd46f); }
.red .gt { decorator: vertical-gradient(#ffd8d0 #ff8a7a); }
.red .gb { decorator: vertical-gradient(#c03028 #e85a4a); }
.sline { display: flex; justify-content: flex-end; height: 22dp; margin-top: 4dp; font-size: 17dp; font-effect: outline(2dp #000000); }
.sline.g { color: #7fe07f; }
.sline.y { color: #ffd34a; }
.sline.r { color: #ff7a6a; }
.sbar { display: block; width: 140dp; height: 10dp; decorator: vertical-gradient(#08090c #262a33); border: 1dp #000000; border-radius: 5dp; }
.sbar .pfill { display: block; height: 100%; margin-left: auto; }
.sbar .pfill .gt { border-radius: 0dp 4dp 0dp 0dp; }
.sbar .pfill .gb { border-radius: 0dp 0dp 4dp 0dp; }
.sbar .pfill.full .gt { border-radius: 4dp 4dp 0dp 0dp; }
.sbar .pfill.full .gb { border-radius: 0dp 0dp 4dp 4dp; }
.conn { display: flex; justify-content: flex-end; align-items: flex-end; margin-left: 8dp; }
.bars { display: flex; align-items: flex-end; height: 16dp; margin-bottom: 3dp; margin-left: 5dp; }
.bar { width: 3dp; margin-left: 1dp; background-color: #4a4a4a; border: 1dp #000000; }
.g .on { background-color: #5fd35f; }
.y .on { background-color: #ffd34a; }
.r .on { background-color: #e05555; }
.ms { text-align: right; white-space: nowrap; }
.dg { display: inline-block; width: 10dp; text-align: center; }
.flag { width: 20dp; height: 15dp; margin: 0 6dp 3dp 0; border: 1dp #000000; }
.plat { width: 15dp; height: 15dp; margin: 0 6dp 3.5dp 0; }
.head .eye { width: 22dp; height: 22dp; margin: 0 3dp 0 10dp; image-color: #ffd34a; }
.head .diff { font-size: 15dp; line-height: 18dp; height: 18dp; padding: 0 8dp; margin-left: 8dp; border-radius: 9dp; border: 1dp #000000; font-effect: none; }
.diff.d0 { background-color: #5fd35f; color: #0d2a0d; }
.diff.d1 { background-color: #b5e06a; color: #1f2a0d; }
.diff.d2 { background-color: #c8ccd4; color: #15171c; }
.diff.d3 { background-color: #ff9a3c; color: #2a1400; }
.diff.d4 { background-color: #e05555; color: #ffffff; }
.badges { display: flex; justify-content: flex-end; height: 19dp; margin-bottom: 3dp; }
.badge { font-size: 13dp; line-height: 16dp; height: 16dp; padding: 0 6dp; margin-left: 4dp; border-radius: 8dp; border: 1dp #000000; font-effect: none; }
.badge.mode { background-color: #3a3f4a; color: #ffffff; }
.badge.g { background-color: #5fd35f; color: #0d2a0d; }
.badge.y { background-color: #ffd34a; color: #2a2000; }
.badge.r { background-color: #e05555; color: #ffffff; }
</style>
</head>
<body>
<div id="loading"><div class="box"><span id="ltitle" class="title"></span><span id="lsub"></span><div id="lbar"><div id="lfill"><div class="gt"></div><div class="gb"></div></div></div><span id="lpct"></span><span id="ldetail" class="detail"></span><div id="lsteps"></div><div id="lbtns"></div></div></div>
<div id="swcover"><span class="t" id="swtext"></span></div>
<div id="corner"><div id="fps"></div></div>
<div id="net"></div>
<div id="watchb"></div>
<div id="notice"></div>
</body>
</rml>
)";
    // The body's blocks are positioned absolutely without a z-index, so later ones are drawn over
    // earlier ones: corner, net, watchb and notice stay visible above the opaque loading cover and
    // the translucent swcover. A new block's place in this list decides what can hide it. The dg
    // cells are 10dp wide whatever character they hold, so a three-digit number set in them takes
    // 30dp as 111 and as 888, and the line does not shift. key, diff and badge have backgrounds of
    // their own and set font-effect to none, which drops the outline used for the text around
    // them.
    return text;
}

}  // namespace ui
