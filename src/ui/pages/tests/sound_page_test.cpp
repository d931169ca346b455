// The Sound page over the audio output on SDL's dummy driver, with a device list and channel answers
// of the test's own: the rows and their values, the levels reaching the output by key and by click,
// the Speakers suffix, the output rows' steps and the settings flag (in Stereo too), a reopen whose
// close is held by the test while the menu goes on, and the page's picture against its golden image.
#include "ui/pages/sound_page.hpp"
#include "ui/top_page.hpp"

#include "audio/tests/audio_fakes.hpp"
#include "ui/pages/tests/page_rows.hpp"
#include "ui/tests/golden_compare.hpp"
#include "ui/tests/menu_fixture.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include "support/build_paths.hpp"

using namespace ui;
using test::key;

namespace {

using test::click_arrow;
using test::labels;
using test::select;
using test::value_of;

// Settings have to be filled in before make_output, which takes its levels and layout from them,
// and make_output has to come before open, which hands the page the output's plain pointer. Tests
// of rows and texts alone leave the output out, and the page then works with a null one.
struct SoundFixture {
    test::StartedMenu started;
    tools::Settings settings;
    bool changed = false;
    // The unnamed entry in the middle is there to show that the output rows leave it out of their
    // list.
    std::vector<std::string> devices = {"Speakers", "", "Headset"};
    // The empty name stands for the default output.
    std::map<std::string, int> channels = {{"", 2}, {"Speakers", 6}, {"Headset", 2}};
    std::vector<std::string> asked;  // the names whose channels the page asked for
    // Shared with the source that is moved into the output, so the test can still read the levels
    // the source was given.
    std::shared_ptr<audio_test::CounterSource::Seen> seen = std::make_shared<audio_test::CounterSource::Seen>();
    // Declared last and so destroyed first, while the device list that its callback reads still
    // exists.
    std::unique_ptr<audio::AudioOutput> output;

    SoundPageInputs inputs() {
        return {started.menu, settings, changed, output.get(), [this] { return devices; },
                [this](const std::string& name) {
                    asked.push_back(name);
                    // A name that is not in the map gives 0, meaning the device says nothing.
                    // Checking first keeps the lookup from adding an entry.
                    return channels.count(name) ? channels[name] : 0;
                }};
    }
    // The output as start-up makes it (the dummy driver started by the caller).
    void make_output() {
        const audio::Levels l = audio::levels_of(settings);
        // The device callback returns a copy of the list, so the output holds no reference into
        // it.
        output = audio::make_audio_output(std::make_unique<audio_test::CounterSource>(seen), l.effects, l.music,
                                          audio::sound_outputs_of(settings), [this] { return devices; });
    }
    void open() {
        started.menu.open(MenuPage("", "", {MenuItem("Resume", "")}));
        open_sound_page(inputs());
    }
    Menu& menu() { return started.menu; }
};

}  // namespace

// Runs with no audio output at all: the page has to show its values from the settings alone. An
// empty device name shows as Default.
TEST(SoundPage, RowsAndValues) {
    SoundFixture f;
    f.settings.volume = 80;
    f.settings.music_volume = 150;
    f.settings.front_output = "Headset";
    f.open();
    EXPECT_EQ(f.menu().pages.back().title, "Sound");
    EXPECT_EQ(labels(f.menu()), (std::vector<std::string>{"Volume", "Sound effects", "Music", "Speakers",
                                                          "Front output", "Rear output", "Back"}));
    const std::vector<std::pair<const char*, const char*>> values = {
        {"Volume", "80%"}, {"Sound effects", "100%"}, {"Music", "150%"}, {"Speakers", "Stereo"},
        {"Front output", "Headset"}, {"Rear output", "Default"}};
    for (const auto& [label, value] : values) EXPECT_EQ(value_of(f.menu(), label), value) << label;
    const auto& items = f.menu().pages.back().items;
    // Volume ends at 100 and has no mark, while the two levels below it go on to 200 with a mark
    // at 100.
    EXPECT_EQ(items[0].slider_max, 100);
    EXPECT_EQ(items[0].slider_mark, -1);
    for (int i : {1, 2}) {
        EXPECT_EQ(items[size_t(i)].slider_max, 200);
        EXPECT_EQ(items[size_t(i)].slider_mark, 100);
    }
    EXPECT_TRUE(f.asked.empty()) << "only Four channels asks the device";
    select(f.menu(), "Sound effects");
    EXPECT_EQ(f.started.inner("note"), "Hits, voices and effects: the sound board's two SCSPs. 100% is the arcade's "
                                       "level; up to 200% for louder voices and hits.");
    select(f.menu(), "Back");
    // Going back without changing a row must leave the settings flag alone, as checked at the end.
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(f.menu().pages.size(), 1u);
    EXPECT_FALSE(f.changed);
}

// The suffix needs layout 1 and an answer of 1, 2 or 3 channels. With 4 or more it is not needed,
// and with 0 nothing is known, so the plain name stays.
TEST(SoundPage, SpeakersSuffixComesFromTheFrontDevicesChannels) {
    struct Case {
        int speakers;
        const char* front;
        int channels;  // what the device says; 0: nothing
        const char* want;
    };
    const Case cases[] = {
        {1, "", 2, "Four channels (2 here: mixed)"},  // the default output's
        {1, "Headset", 1, "Four channels (1 here: mixed)"},
        {1, "Headset", 3, "Four channels (3 here: mixed)"},
        {1, "Headset", 4, "Four channels"},
        {1, "Speakers", 6, "Four channels"},
        {1, "Headset", 0, "Four channels"},  // the disk and dummy drivers say nothing
        {0, "Headset", 1, "Stereo"},
        {2, "Headset", 1, "Two outputs"},
    };
    for (const Case& c : cases) {
        SoundFixture f;
        f.settings.speakers = c.speakers;
        f.settings.front_output = c.front;
        // The map holds the front device alone, so a page that asked about another name would get
        // 0 and lose the suffix the case expects.
        f.channels = {{c.front, c.channels}};
        f.open();
        EXPECT_EQ(value_of(f.menu(), "Speakers"), c.want) << c.speakers << " " << c.front << " " << c.channels;
        // The other two layouts never need the answer, so the name asked for is checked for layout
        // 1 alone.
        if (c.speakers == 1) {
            ASSERT_FALSE(f.asked.empty());
            EXPECT_EQ(f.asked.back(), c.front);
        }
    }
}

TEST(SoundPage, LevelsReachTheOutputByKeyAndByClick) {
    // Made before the outputs and outside the loop, so the driver is still running when each
    // case's output is destroyed.
    audio_test::AudioDriver driver("dummy");
    struct Case {
        const char* row;
        int volume, sound, music;
        std::function<void(SoundFixture&)> act;
        int want_volume, want_sound, want_music;
    };
    // These helpers return the action to run later, and so capture their argument by value.
    auto press = [](SDL_Scancode k) { return [k](SoundFixture& f) { f.menu().handle_event(key(k)); }; };
    auto click = [](bool right) { return [right](SoundFixture& f) { click_arrow(f.started, right); }; };
    auto slide = [](int level) {
        // Acts on the row under the cursor, so the row has to be selected before the action runs.
        return [level](SoundFixture& f) { f.menu().pages.back().items[size_t(f.menu().cursor)].set_slider(level); };
    };
    // Keys and arrow clicks move by 10 and stop at the ends, so 195 becomes 200. A slide goes to
    // the nearest 5: 38 gives 40, 37 gives 35, 98 gives 100 and 97 gives 95, while -9 and 260 are
    // held to 0 and 200.
    const Case cases[] = {
        {"Volume", 50, 100, 100, press(SDL_SCANCODE_RIGHT), 60, 100, 100},
        {"Volume", 100, 100, 100, press(SDL_SCANCODE_RIGHT), 100, 100, 100},  // held at 100
        {"Volume", 0, 100, 100, press(SDL_SCANCODE_LEFT), 0, 100, 100},
        {"Volume", 50, 100, 100, press(SDL_SCANCODE_RETURN), 60, 100, 100},  // Enter adds ten
        {"Sound effects", 50, 195, 100, press(SDL_SCANCODE_RIGHT), 50, 200, 100},
        {"Sound effects", 50, 100, 100, click(false), 50, 90, 100},
        {"Music", 80, 100, 190, click(true), 80, 100, 200},
        {"Music", 80, 100, 100, slide(38), 80, 100, 40},
        {"Music", 80, 100, 100, slide(37), 80, 100, 35},
        {"Volume", 80, 100, 100, slide(98), 100, 100, 100},
        {"Volume", 80, 100, 100, slide(97), 95, 100, 100},
        {"Sound effects", 80, 100, 100, slide(-9), 80, 0, 100},
        {"Sound effects", 80, 100, 100, slide(260), 80, 200, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " from " + std::to_string(c.volume) + " " + std::to_string(c.sound) + " " +
                     std::to_string(c.music));
        SoundFixture f;
        f.settings.volume = c.volume;
        f.settings.sound_volume = c.sound;
        f.settings.music_volume = c.music;
        // Comes after the settings, since the output reads its first levels from them, and before
        // open, since the page takes the pointer then.
        f.make_output();
        f.open();
        select(f.menu(), c.row);
        c.act(f);
        EXPECT_EQ(f.settings.volume, c.want_volume);
        EXPECT_EQ(f.settings.sound_volume, c.want_sound);
        EXPECT_EQ(f.settings.music_volume, c.want_music);
        EXPECT_TRUE(f.changed);
        // The output keeps volume x each, the board gets them held to 0..200.
        EXPECT_EQ(f.output->effects_level(), c.want_volume * c.want_sound / 100);
        // Volume scales each level in whole numbers: volume 80 with music 35 gives 80 x 35 / 100 =
        // 28, and with music 200 it gives 160.
        EXPECT_EQ(f.output->music_level(), c.want_volume * c.want_music / 100);
        EXPECT_EQ(f.seen->effects, std::min(200, c.want_volume * c.want_sound / 100));
        EXPECT_EQ(f.seen->music, std::min(200, c.want_volume * c.want_music / 100));
        EXPECT_EQ(value_of(f.menu(), c.row),
                  std::to_string(std::string(c.row) == "Volume"  ? c.want_volume
                                 : std::string(c.row) == "Music" ? c.want_music
                                                                 : c.want_sound) +
                      "%");
    }
}

// Each row steps round Default, Speakers and Headset: Left from Default gives Headset, and a name
// that is no longer in the list counts as Default, so Right from it gives Speakers. In Stereo the
// choice is stored and marks the settings, but the output is not opened again.
TEST(SoundPage, OutputRowsStepTheListAndMarkTheSettingsInEveryLayout) {
    audio_test::AudioDriver driver("dummy");
    struct Case {
        int speakers;
        const char* row;
        const char* from;
        SDL_Scancode k;
        const char* want;
        bool reopens;
    };
    // The list: Default, Speakers, Headset (the unnamed device left out).
    const Case cases[] = {
        {0, "Front output", "", SDL_SCANCODE_RIGHT, "Speakers", false},  // kept for later, and written
        {0, "Rear output", "", SDL_SCANCODE_LEFT, "Headset", false},
        {1, "Front output", "", SDL_SCANCODE_LEFT, "Headset", true},  // back from the default: the last
        {1, "Front output", "Gone", SDL_SCANCODE_RIGHT, "Speakers", true},  // from the default
        {2, "Rear output", "Speakers", SDL_SCANCODE_LEFT, "Default", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " from " + c.from);
        SoundFixture f;
        f.settings.speakers = c.speakers;
        (std::string(c.row) == "Front output" ? f.settings.front_output : f.settings.rear_output) = c.from;
        // The dummy driver opens only its default device: the names here are the test's.
        f.devices = {"Speakers", "", "Headset"};
        ::testing::internal::CaptureStderr();
        // Error output is already being caught here, because the output may try the case's device
        // name as soon as it is made.
        f.make_output();
        int closes = 0;
        // Put in after the output is made, so it counts just the closes that a change of row
        // causes. It still has to close the device itself, since it takes the place of the usual
        // closer.
        f.output->set_device_closer([&closes](std::uint32_t device) {
            closes += 1;
            SDL_CloseAudioDevice(device);
        });
        f.open();
        select(f.menu(), c.row);
        f.menu().handle_event(key(c.k));
        // The device is opened again apart from the key press, so the count and the error text are
        // settled only after this wait.
        f.output->wait_for_reopen();
        ::testing::internal::GetCapturedStderr();  // the dummy driver refuses the names
        EXPECT_EQ(value_of(f.menu(), c.row), c.want);
        EXPECT_TRUE(f.changed);
        EXPECT_EQ(closes, c.reopens ? 1 : 0);
        if (!c.reopens) EXPECT_TRUE(f.output->streams().front) << "the default output plays on";
    }
}

// From Stereo, Left wraps to Two outputs, Right wraps back to Stereo, and Right again gives Four
// channels.
TEST(SoundPage, SpeakersWrapAndReopenTheOutput) {
    audio_test::AudioDriver driver("dummy");
    SoundFixture f;
    f.make_output();
    f.open();
    select(f.menu(), "Speakers");
    struct Step {
        SDL_Scancode k;
        const char* value;
        int mode, channels;
    };
    // The dummy driver has one device: two outputs play the front alone.
    ::testing::internal::CaptureStderr();
    // The "2 here" comes from the fixture's channel map, while the 6 is what the output opened its
    // front stream with, so the two numbers need not agree.
    for (const Step& s : {Step{SDL_SCANCODE_LEFT, "Two outputs", audio::two_outputs, 2},
                          Step{SDL_SCANCODE_RIGHT, "Stereo", audio::stereo, 2},
                          Step{SDL_SCANCODE_RIGHT, "Four channels (2 here: mixed)", audio::four_channels, 6}}) {
        f.menu().handle_event(key(s.k));
        f.output->wait_for_reopen();
        EXPECT_EQ(value_of(f.menu(), "Speakers"), s.value);
        // Speakers is the fourth row, r3 when counted from 0. Reading the drawn text shows that
        // the page itself was updated, not just the item's value.
        EXPECT_NE(f.started.inner("r3").find(s.value), std::string::npos) << "the page drawn again";
        const auto st = f.output->streams();
        EXPECT_EQ(st.mode, s.mode);
        EXPECT_TRUE(st.front);
        EXPECT_EQ(st.front_channels, s.channels);
    }
    // Other messages may be printed, as the second output cannot be opened, but the output must
    // not report that it has no sound.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("no sound"), std::string::npos);
    EXPECT_TRUE(f.changed);
}

// A close the test holds: the menu draws, pause, resume and the levels go on meanwhile, and a second
// change made while the first one's close is held is the layout that opens.
TEST(SoundPage, AHeldCloseHoldsUpNothingAndTheLastChangeWins) {
    audio_test::AudioDriver driver("dummy");
    SoundFixture f;
    f.make_output();
    // Guards closes and let_go, which the test and the thread that closes the device both use.
    std::mutex m;
    std::condition_variable cv;
    bool let_go = false;
    int closes = 0;
    f.output->set_device_closer([&](std::uint32_t device) {
        {
            // The lock is held in a scope of its own, so it is released before the device is
            // really closed.
            std::unique_lock l(m);
            closes += 1;
            // Waiting on the condition copes with a false wake-up, and a close that begins after
            // let_go is set goes straight through.
            cv.wait(l, [&] { return let_go; });
        }
        SDL_CloseAudioDevice(device);
    });
    f.open();
    select(f.menu(), "Speakers");
    // Whatever waits on the close would wait until the bound; nothing should.
    auto soon = [](std::function<void()> call) {
        // The call runs on another thread, but the future from std::async waits for it when
        // destroyed, so it has ended before soon returns and two calls never use the menu at once.
        auto done = std::async(std::launch::async, std::move(call));
        return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };
    EXPECT_TRUE(soon([&] { f.menu().handle_event(key(SDL_SCANCODE_LEFT)); }));  // Two outputs
    // Waits until the close has really begun. Without this the second change could arrive before
    // the first had reached the closer, and the held case would not be tested.
    EXPECT_TRUE(audio_test::wait_for([&] {
        std::lock_guard l(m);
        return closes == 1;
    }));
    EXPECT_TRUE(f.output->streams().reopening);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(soon([&] { f.menu().draw_menu_frame(nullptr, nullptr, 1280, 720); }));
    // Pause, new levels and resume all fall within the held close, so the device that opens later
    // has to start with the final state: not paused.
    EXPECT_TRUE(soon([&] { f.output->pause(); }));
    EXPECT_TRUE(soon([&] { f.output->set_levels(40, 60); }));
    EXPECT_TRUE(soon([&] { f.output->resume(); }));
    // Left from Two outputs gives Four channels. The first change is still waiting on its close,
    // so this one takes its place.
    EXPECT_TRUE(soon([&] { f.menu().handle_event(key(SDL_SCANCODE_LEFT)); }));  // Four channels
    EXPECT_EQ(value_of(f.menu(), "Speakers"), "Four channels (2 here: mixed)");
    // The new level is kept at once, before there is a device open to play it.
    EXPECT_EQ(f.output->effects_level(), 40);
    {
        std::lock_guard l(m);
        // Set under the lock, so the closer cannot check the condition, miss the change and then
        // sleep through the notification.
        let_go = true;
    }
    cv.notify_all();
    f.output->wait_for_reopen();
    const auto st = f.output->streams();
    EXPECT_EQ(st.mode, audio::four_channels);
    EXPECT_EQ(st.front_channels, 6);
    EXPECT_TRUE(st.front);
    EXPECT_FALSE(st.reopening);
    EXPECT_FALSE(st.held);
    // Had Two outputs been opened on the way, it would have needed a close of its own before Four
    // channels, making two.
    EXPECT_EQ(closes, 1) << "Two outputs never opened";
    // The count so far is taken first, so only frames made after the reopen can satisfy the wait.
    const std::uint64_t made = f.output->frames_made();
    EXPECT_TRUE(audio_test::wait_for([&] { return f.output->frames_made() > made; })) << "the new device plays";
}

TEST(SoundPage, TheTopPageLeadsToIt) {
    SoundFixture f;
    std::atomic<bool> running{true};
    const SoundPageInputs sound = f.inputs();
    // The null pointers stand for Display and Filters, which then get no row. The sound inputs are
    // passed by address and have to last as long as the menu uses them.
    TopPageInputs top{f.menu(), running, nullptr, nullptr, &sound};
    open_top_page(top);
    EXPECT_EQ(labels(f.menu()), (std::vector<std::string>{"Resume", "Sound", "Quit"}));
    f.menu().handle_event(key(SDL_SCANCODE_DOWN));
    EXPECT_EQ(f.started.inner("note"), "The volumes, and the speakers: stereo, or the cabinet's front and rear apart.");
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(f.menu().pages.back().title, "Sound");
    // Built afresh each time: a setting changed meanwhile shows.
    f.menu().handle_event(key(SDL_SCANCODE_ESCAPE));
    f.settings.volume = 30;
    // Escape left the cursor on Sound, so Enter opens that page again without another move.
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(value_of(f.menu(), "Volume"), "30%");
}

// The settings are picked to put the less common parts into the picture: the mixed suffix, from
// layout 1 on a device with 2 channels, a level above the 100% mark and a named front output.
TEST(SoundPage, PictureMatchesItsGoldenImage) {
    const int w = 1280, h = 720;
    SoundFixture f;
    f.settings.speakers = 1;
    f.settings.sound_volume = 150;
    f.settings.front_output = "Headset";
    f.channels = {{"Headset", 2}};
    f.open();
    select(f.menu(), "Sound effects");
    // The clock stands still at 0.4 seconds, so anything drawn by time comes out the same on every
    // run.
    f.menu().clock_ns = [] { return int64_t(400000000); };
    f.menu().refresh_page();
    // Cleared to solid black, so pixels the menu leaves alone have a known value when compared.
    f.started.raster->clear(0, 0, 0, 255);
    f.menu().draw_menu_frame(nullptr, nullptr, unsigned(w), unsigned(h));
    test::expect_like_golden(f.started.raster->pixels(), w, h,
                             testsupport::source_dir() + "/src/ui/pages/tests/golden/sound.png", "sound");
}
