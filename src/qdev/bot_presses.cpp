// qdev bot-presses: the test bot's presses for a seat, written as the press script that
// QUARREND_TEST_PRESS takes, so a run's bot can be read, cut or replayed by hand.
#include <cstdio>

#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "tools/test_presses.hpp"

namespace {

struct Options {
    uint32_t seed = 0;
    uint32_t seat = 0;
    uint64_t from = 1200;
    uint64_t frames = 150'000;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("SEED", "the bot's number, as QUARREND_TEST_BOT gives it", qdev::whole("SEED", o.seed, 0, UINT32_MAX))
        .required();
    t.value("--seat", "S", "the seat, its board index from 0", qdev::whole("--seat", o.seat, 0, 3)).required();
    t.value("--from", "F", "the bot's first frame (1200 by default)", qdev::whole("--from", o.from, 0, UINT64_MAX / 2));
    t.value("--frames", "N", "only the presses that start in the first N frames (150000 by default)",
            qdev::whole("--frames", o.frames, 1, 150'000));
}

int bot_presses(Options& o) {
    std::vector<tools::TestPress> presses = tools::bot_presses(o.seed, o.seat, o.from);
    std::erase_if(presses, [&o](const tools::TestPress& p) { return p.first - o.from >= o.frames; });
    std::printf("%s\n", tools::press_script(presses).c_str());
    return 0;
}

QDEV_COMMAND("bot-presses", "the test bot's presses for a seat, as a press script", Options, table, bot_presses);

}  // namespace
