// The state worker's target: the network session itself.
#pragma once

#include "net/session/session.hpp"
#include "tools/state_worker.hpp"

namespace tools {

// Passes each StateTarget call straight on to a net::Session, so the state worker can do its work
// through the interface alone. Chunk lists and packed bytes come in by value and are moved on
// rather than copied here. The only thing kept is a reference, so the session has to outlive this
// object.
class SessionStateTarget : public StateTarget {
public:
    explicit SessionStateTarget(net::Session& session) : session_(session) {}
    std::uint64_t joiner_frame() override { return session_.joiner_frame(); }
    std::uint64_t share_frame() override { return session_.share_frame(); }
    bool hosting() override { return session_.hosting(); }
    bool anyone_wants_state() override { return session_.anyone_wants_state(); }
    void send_every_board(std::uint64_t frame, std::uint32_t total_size, std::vector<net::StateChunk> chunks) override {
        session_.send_every_board(frame, total_size, std::move(chunks));
    }
    void offer_chunks(std::uint64_t frame, std::vector<net::StateChunk> chunks) override {
        session_.offer_chunks(frame, std::move(chunks));
    }
    void send_whole_state(std::uint64_t frame, std::vector<std::uint8_t> packed) override {
        session_.send_whole_state(frame, std::move(packed));
    }

private:
    net::Session& session_;
};

}  // namespace tools
