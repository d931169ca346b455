// qdev run-game's "--direct": the arcade link over a real direct room, one board here (this
// seat's cabinet) linked through it. The room is hosted or joined, ready at once; the host starts
// it once every seat is taken.
#pragma once

#include "net/transport/direct_room.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace qdev {

// "host:SEATS" or "join:ADDR" (a.b.c.d:port); the error names what is wrong, empty when good.
struct DirectSpec {
    bool hosting = false;
    unsigned seats = 2;
    net::Address host;
};
std::string parse_direct(const std::string& text, DirectSpec& out);

// The room opened, its seats filled and its game started; null with `error` set when it failed.
std::unique_ptr<net::DirectRoom> open_direct_room(const DirectSpec& spec, std::uint16_t port, const std::string& name,
                                                  std::uint64_t build_id, std::string& error);

// "direct: N exchanged, ...": the link's numbers as the 10 s line and the end give them.
std::string direct_line(const net::DirectLinkStats& stats);

}  // namespace qdev
