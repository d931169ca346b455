// The Saves page over a saves folder made by python3 (headers by the reader and writer written from
// the file's description, times set with os.utime): which files are listed and in what order, the
// header cache, the damaged list, the rows' texts, loading, asking and deleting, and the page's
// picture on the CPU rasteriser against its golden image (looked at when it was made;
// QUARREND_UPDATE_GOLDEN=1 writes it again).
#include "ui/pages/saves_page.hpp"

#include "saves/save_file.hpp"
#include "support/run_program.hpp"
#include "ui/tests/golden_compare.hpp"
#include "ui/tests/menu_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "support/build_paths.hpp"

namespace fs = std::filesystem;
using namespace ui;

namespace {

// The fingerprint of the running program in these tests. A save written with 0x77 is its own; one
// with 0x78 counts as another version's.
constexpr uint64_t kOurs = 0x77;
// The path is pasted into the Python text between single quotes, so it can't hold a single quote
// itself.
const std::string kOracle = testsupport::source_dir() + "/src/saves/tests/save_file.py";

// Runs python3 with the folder as argv[1]; W(name, kind, mtime, settings...) writes a state with
// the oracle's writer and dates it.
void make_folder(const std::string& folder, const std::string& body) {
    // F writes raw bytes, for files that are no valid state. The times are set after the writing,
    // since writing would change them again. File names are added straight to the folder, which
    // must end in a slash. With check=True a writer that fails ends the script with an error, and
    // the exit code below reports it.
    const std::string prelude = R"(
import os, subprocess, sys
d = sys.argv[1]
def W(name, kind, mtime, *settings):
    subprocess.run(['/usr/bin/python3', ')" + kOracle + R"(', 'write', kind, d + name] + list(settings), check=True)
    os.utime(d + name, (mtime, mtime))
def F(name, data, mtime):
    open(d + name, 'wb').write(data)
    os.utime(d + name, (mtime, mtime))
)";
    auto r = testsupport::run_program({"/usr/bin/python3", "-c", prelude + body, folder});
    // An ASSERT in a helper leaves the helper alone: the failure is recorded, but the calling test
    // goes on.
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

// The page's callbacks write what they are asked into these members, so a test can compare paths
// and order. They hold this object's address, so it must stay in place while a page built from it
// is in use.
struct Page {
    test::StartedMenu started;
    NoticeBoard notices;
    saves::SaveInfoCache cache;
    std::string folder;
    std::vector<std::string> checked, loaded, forgotten;
    std::string lines;
    saves::CheckedState next_check;  // what the check gives (its path is set to the one asked)
    // Each call gives new inputs over the same menu, notices and cache. A test can alter its copy,
    // or set folder first and build the page again.
    SavesPageInputs inputs() {
        SavesPageInputs in{started.menu, notices, cache};
        in.saves_folder = folder;
        in.fingerprint = kOurs;
        in.save_key_text = "F9";
        in.check = [this](const std::string& path) {
            checked.push_back(path);
            // As long as a test sets no error, the check passes and the load goes ahead. The path
            // is filled in here so that load and the messages see the file that was asked for.
            saves::CheckedState c = next_check;
            c.path = path;
            return c;
        };
        in.load = [this](saves::CheckedState c, const std::string& title) { loaded.push_back(c.path + " | " + title); };
        in.forget_last_save = [this](const std::string& path) { forgotten.push_back(path); };
        in.print = [this](const std::string& l) { lines += l; };
        return in;
    }
    // The reference is to the page on top of the menu and holds good only until the pages change.
    const MenuPage& open() {
        started.menu.open(build_saves_page(inputs()));
        return started.menu.top();
    }
};

}  // namespace

TEST(SavesPage, TheNewestThirtyListedAndNoUndoNorLinkedState) {
    Page p;
    p.folder = testsupport::fresh_folder("saves-page");
    // The states are a minute apart, frame 100 the oldest and 130 the newest. The four other files
    // are dated later than all of them, so any one wrongly listed would come first.
    make_folder(p.folder, R"(
for i in range(31):
    W('quarrend-%d.state' % (100 + i), 'v3', 1700000000 + 60 * i, 'frame=%d' % (100 + i), 'fingerprint=0x77')
W('quarrend-undo.state', 'v3', 1800000000)
W('quarrend-net-5.state', 'bare', 1800000000, 'payload=00')
W('other.state', 'v3', 1800000000)
W('quarrend-9.txt', 'v3', 1800000000)
)");
    std::vector<saves::SaveEntry> listed = saves::list_saves(p.folder, kOurs, p.cache);
    ASSERT_EQ(listed.size(), 30u);
    // Index 0 is frame 130 and index 29 is frame 101.
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(listed[i].frame, 130 - i) << i;  // newest first; 100 is the 31st
    // Thirty and not 31: files are put in order by their time before any header is read, so the
    // one beyond the limit is never opened, nor are the files with other names.
    EXPECT_EQ(p.cache.files_read(), 30u);

    // The cache: nothing read again until a file's time or size changes.
    saves::list_saves(p.folder, kOurs, p.cache);
    EXPECT_EQ(p.cache.files_read(), 30u);
    // Frame 120's new time lies between those of 100 and 101, so it becomes the 30th and is still
    // listed. Its header is read again and the count goes up by one. Any older and it would drop
    // off the list unread.
    make_folder(p.folder, "os.utime(d + 'quarrend-120.state', (1700000001, 1700000001))\n");
    saves::list_saves(p.folder, kOurs, p.cache);
    EXPECT_EQ(p.cache.files_read(), 31u);
}

TEST(SavesPage, EachRowSaysWhereWhenAndItsMark) {
    // The rows show local time, so the zone is fixed to make the expected hours hold on every
    // machine. tzset makes the C library read the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    Page p;
    p.folder = testsupport::fresh_folder("saves-page");
    // One file for each mark, an hour apart so that the order is certain: our own, another
    // fingerprint, the older v1 form, a file cut off after its first bytes, and a header whose
    // version is 7.
    make_folder(p.folder, R"(
W('quarrend-60000.state', 'v3', 1767268800, 'frame=60000', 'fingerprint=0x77', 'stage=4', 'area=88', 'difficulty=3')
W('quarrend-3000.state', 'v3', 1767265200, 'frame=3000', 'fingerprint=0x78', 'difficulty=5')
W('quarrend-9.state', 'v1', 1767261600, 'frame=9', 'payload=' + '00' * 40)
F('quarrend-short.state', b'QRDSTATE', 1767258000)
W('quarrend-4.state', 'v3', 1767254400, 'frame=4', 'fingerprint=0x77', 'version=7')
)");
    const MenuPage& page = p.open();
    EXPECT_EQ(page.title, "Saves");
    EXPECT_EQ(page.note, "F9 saves the game as it is. Enter: load (F9 within 5 seconds goes back). Delete: remove.");
    struct Row {
        std::string label, badge, where, when;
        const char* help_begins;
    };
    // The played time comes from the frame count at about 57.5 frames a second: 60000 frames give
    // 1043 s, or 0:17:23, where 60 a second would give 0:16:40. A v1 state gives its frame but no
    // place or played time. A damaged one shows frame 0 even when its file name has a number, as
    // nothing from its header is used.
    const Row rows[] = {
        {"THE STATE FROM FRAME 60000", "", "Final Stage \u00b7 The Throne  \u00b7  Normal",
         "01 Jan 2026 12:00  \u00b7  played 0:17:23", "Enter loads it"},
        {"THE STATE FROM FRAME 3000", "OTHER VERSION", "Not in play (title or demo)  \u00b7  Hardest",
         "01 Jan 2026 11:00  \u00b7  played 0:00:52", "Made by another version"},
        {"THE STATE FROM FRAME 9", "OTHER VERSION", "\u2014", "01 Jan 2026 10:00", "Made by another version"},
        {"THE STATE FROM FRAME 0", "DAMAGED", "\u2014", "01 Jan 2026 09:00", "This save is damaged"},
        {"THE STATE FROM FRAME 0", "DAMAGED", "\u2014", "01 Jan 2026 08:00", "This save is damaged"},
    };
    ASSERT_EQ(page.items.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(page.items[i].label, rows[i].label);
        EXPECT_EQ(page.items[i].badge, rows[i].badge);
        EXPECT_EQ(page.items[i].detail, rows[i].where);
        EXPECT_EQ(page.items[i].detail_below, rows[i].when);
        EXPECT_EQ(page.items[i].help.rfind(rows[i].help_begins, 0), 0u) << page.items[i].help;
        EXPECT_TRUE(page.items[i].tall);
    }

    // Network play and an empty folder have one row each.
    SavesPageInputs net = p.inputs();
    // The folder still holds the five files, so the single row comes from the flag and not from a
    // lack of saves.
    net.network_play = true;
    EXPECT_EQ(build_saves_page(net).items.at(0).label, "Saves are for single-player games");
    SavesPageInputs none = p.inputs();
    none.saves_folder = testsupport::fresh_folder("saves-page");
    const MenuPage empty = build_saves_page(none);
    ASSERT_EQ(empty.items.size(), 1u);
    EXPECT_EQ(empty.items[0].label, "No saves yet: F9 saves the game as it is");
    EXPECT_TRUE(empty.items[0].info);
}

TEST(SavesPage, EnterLoadsAsksOrDoesNothingAndAFailedLoadMarksTheSaveDamaged) {
    Page p;
    p.folder = testsupport::fresh_folder("saves-page");
    // Newest first, so row 0 is frame 30 (our own), row 1 is frame 20 (another version's) and row
    // 2 is the damaged file.
    make_folder(p.folder, R"(
W('quarrend-30.state', 'v3', 1767268800, 'frame=30', 'fingerprint=0x77', 'payload=0102')
W('quarrend-20.state', 'v3', 1767265200, 'frame=20', 'fingerprint=0x78')
F('quarrend-10.state', b'short', 1767261600)
)");
    Menu& menu = p.started.menu;
    p.open();
    menu.select_row(2);  // damaged: nothing
    menu.activate_selected();
    // Nothing is even checked: the row already knows that its file is damaged, so Enter stops
    // before the check.
    EXPECT_TRUE(p.checked.empty());
    EXPECT_EQ(menu.pages.size(), 1u);

    menu.select_row(1);  // another version's: asked first
    menu.activate_selected();
    ASSERT_EQ(menu.pages.size(), 2u);
    EXPECT_EQ(menu.top().title, "Another version's save");
    EXPECT_EQ(menu.top().items[1].label, "Load it anyway");
    // Row 0 of the question page is the question itself; the action is on row 1.
    menu.select_row(1);
    menu.activate_selected();
    EXPECT_EQ(p.loaded, std::vector<std::string>{p.folder + "quarrend-20.state | THE STATE FROM FRAME 20"});
    // A load that goes ahead closes the menu, which is why the page has to be opened again for the
    // next part.
    EXPECT_FALSE(menu.menu_open);

    // A check that refuses: the notice, the damaged list's line, the row marked in place.
    p.open();
    // This file has a good header and so no mark in the list; its damage comes to light only when
    // the check is made on Enter.
    p.next_check.error = std::string(saves::kDoesntLoad);
    menu.select_row(0);
    menu.activate_selected();
    EXPECT_EQ(notice_now(p.notices), "CAN'T LOAD: IT'S DAMAGED, OR MADE BY A VERSION THIS ONE CAN'T READ");
    // An entry is the file's name and its size. The size ties the mark to this one file and not to
    // any later file of the same name.
    EXPECT_EQ(saves::read_damaged_list(p.folder), (std::set<std::string>{"quarrend-30.state 66"}));
    EXPECT_EQ(menu.top().items[0].badge, "DAMAGED");
    // Still one, from the load before: a check that refuses must not reach load.
    EXPECT_EQ(p.loaded.size(), 1u);
    // The same name written anew with another size is no longer marked.
    make_folder(p.folder, "W('quarrend-30.state', 'v3', 1767268800, 'frame=30', 'fingerprint=0x77', 'payload=010203')\n");
    EXPECT_EQ(build_saves_page(p.inputs()).items[0].badge, "");
}

TEST(SavesPage, DeleteAsksThenRemovesTheStateAndItsPicture) {
    Page p;
    p.folder = testsupport::fresh_folder("saves-page");
    make_folder(p.folder, R"(
W('quarrend-30.state', 'v3', 1767268800, 'frame=30', 'fingerprint=0x77')
F('quarrend-30.png', b'not read here', 1767268800)
W('quarrend-20.state', 'v3', 1767265200, 'frame=20', 'fingerprint=0x77')
)");
    Menu& menu = p.started.menu;
    // The picture's path is the state's with .png in place of .state. Here its content is no real
    // picture, as the page is not drawn in this test.
    EXPECT_EQ(p.open().items[0].picture, p.folder + "quarrend-30.png");
    menu.select_row(0);
    menu.remove_selected();
    ASSERT_EQ(menu.pages.size(), 2u);
    EXPECT_EQ(menu.top().title, "Delete the save");
    EXPECT_EQ(menu.top().items[0].label, "Delete this save? It can't be brought back.");
    // Row 1 deletes and row 2 cancels. Cancel goes back to the list with the file still there, and
    // the list can be used again straight away.
    menu.select_row(2);  // Cancel
    menu.activate_selected();
    EXPECT_EQ(menu.pages.size(), 1u);
    EXPECT_TRUE(fs::exists(p.folder + "quarrend-30.state"));

    menu.select_row(0);
    menu.remove_selected();
    menu.select_row(1);  // Delete
    menu.activate_selected();
    EXPECT_FALSE(fs::exists(p.folder + "quarrend-30.state"));
    EXPECT_FALSE(fs::exists(p.folder + "quarrend-30.png"));
    // The program is told which path is gone, so that its record of the last save can be cleared.
    EXPECT_EQ(p.forgotten, std::vector<std::string>{p.folder + "quarrend-30.state"});
    EXPECT_EQ(p.lines, "quarrend: deleted the save " + p.folder + "quarrend-30.state\n");
    // The question page is closed and the list under it built again, so the deleted row is gone
    // without the page being opened anew.
    ASSERT_EQ(menu.pages.size(), 1u);
    ASSERT_EQ(menu.top().items.size(), 1u);
    EXPECT_EQ(menu.top().items[0].label, "THE STATE FROM FRAME 20");
}

TEST(SavesPage, MatchesItsGoldenImage) {
    setenv("TZ", "UTC", 1);
    tzset();
    Page p;
    p.folder = testsupport::fresh_folder("saves-page");
    // The three rows cover a save with a picture, another version's save and a damaged one, so one
    // image shows all three looks.
    make_folder(p.folder, R"(
W('quarrend-60000.state', 'v3', 1767268800, 'frame=60000', 'fingerprint=0x77', 'stage=2', 'area=30', 'difficulty=3')
W('quarrend-3000.state', 'v3', 1767265200, 'frame=3000', 'fingerprint=0x78', 'difficulty=2')
F('quarrend-10.state', b'short', 1767261600)
)");
    // A picture beside the first: the test card's colours in bands, 160 x 124.
    auto made = testsupport::run_program({"/usr/bin/python3", "-c", R"(
import sys
from PIL import Image
im = Image.new('RGB', (160, 124))
for x in range(160):
    for y in range(124):
        im.putpixel((x, y), [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)][x * 4 // 160])
im.save(sys.argv[1])
)", p.folder + "quarrend-60000.png"});
    // The bands come from x * 4 // 160: columns 0 to 39 are red, then 40 each of green, blue and
    // yellow. The script needs Python's PIL; without it the test stops here and not with a
    // confusing difference between images.
    ASSERT_EQ(made.exit_code, 0) << made.output;
    // A clock that stands still, so whatever the menu draws by time looks the same on each run.
    p.started.menu.clock_ns = [] { return int64_t(400000000); };
    // As the program shows it: over the menu's first page, so that its title is the page's.
    p.started.menu.open(MenuPage("", "", {MenuItem("Resume", "")}));
    p.started.menu.push(build_saves_page(p.inputs()));
    p.started.menu.refresh_page();
    const int w = 1280, h = 720;
    // Starts from opaque black, so no pixel depends on what was in the buffer before.
    p.started.raster->clear(0, 0, 0, 255);
    p.started.menu.draw_menu_frame(nullptr, nullptr, unsigned(w), unsigned(h));
    // Read after the drawing, as four bytes a pixel for the 1280 by 720 picture, which must have
    // the same size as the golden one.
    const std::vector<uint8_t>& got = p.started.raster->pixels();
    test::expect_like_golden(got, w, h, testsupport::source_dir() + "/src/ui/pages/tests/golden/saves.png",
                             "saves");
}
