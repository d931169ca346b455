// The link map that the arcade-link room page builds at every rebuild (goal: under 20 us), for a
// full room of four on loopback (every seat taken, the links measured), the focus moved over the
// page's items; beside it the markup alone over a view taken once, which leaves the room's lock and
// the view's copy out.
#include <benchmark/benchmark.h>

#include "net/transport/address.hpp"
#include "ui/pages/room_texts.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

const ui::LinkMapModel kModel{{-1, -1, 0, 1, 2, 3, -1}, 0};

struct FullRoom {
    std::unique_ptr<net::DirectRoom> rooms[4];
    FullRoom() {
        net::confine_to_loopback();
        for (auto& r : rooms) r = std::make_unique<net::DirectRoom>(0x4142, [](const std::string&) {});
        rooms[0]->host("ANA", 4, 0);
        const char* names[3] = {"BEN", "CY <&>", "DEE \"D\""};
        for (int i = 1; i < 4; ++i) rooms[i]->join({0x7F000001u, rooms[0]->port(), false}, names[i - 1]);
        // Until every seat is taken and every link measured, or 20 s on a busy machine.
        for (int waited = 0; waited < 2000; ++waited) {
            const net::DirectRoomView v = rooms[0]->view();
            bool all = true;
            for (int a = 0; a < 4; ++a) {
                all = all && v.seats[a].taken;
                for (int b = a + 1; b < 4; ++b) all = all && v.links[a][b].reached;
            }
            if (all) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "the room of four did not fill: the figures are for a part-filled map\n");
    }
};

FullRoom& room() {
    static FullRoom r;
    return r;
}

void LinkMapHtml(benchmark::State& state) {
    net::DirectRoom* host = room().rooms[0].get();
    int item = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string html = ui::link_map_html(kModel, host, item);
        bytes = html.size();
        benchmark::DoNotOptimize(html);
        item = (item + 1) % 7;
    }
    state.counters["bytes"] = double(bytes);
}

void LinkMapMarkupOfOneView(benchmark::State& state) {
    const net::DirectRoomView view = room().rooms[0]->view();
    int item = 0;
    for (auto _ : state) {
        std::string html = ui::link_map_markup(kModel, view, item);
        benchmark::DoNotOptimize(html);
        item = (item + 1) % 7;
    }
}

BENCHMARK(LinkMapHtml)->Unit(benchmark::kMicrosecond);
BENCHMARK(LinkMapMarkupOfOneView)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("goal: link_map_html of a room of four under 20 us\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
