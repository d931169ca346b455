// run-game's look at the board backups of a network game: --check-copies prints each copy's frame
// and the hash of its RAM pages as --hashes records them, and the backup messages by kind and KB per
// seat once a second; --backups-out keeps each message received in a file; --ask-state asks a seat
// for its board's state at a frame and says what came.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "net/session/session.hpp"

namespace tools {
class NetPlay;
}

namespace qdev {

class OptionTable;

struct BackupOptions {
    bool check_copies = false;
    std::string backups_out;  // a directory
    struct Ask {
        uint8_t seat = 0;  // from 0
        uint64_t frame = 0;
        uint64_t at = 0;  // our board's frame the ask goes at (the asked frame by default)
        std::string file;
    };
    std::optional<Ask> ask;
};

void backup_options(OptionTable& t, BackupOptions& o);

// The page hashes of RAM as a --hashes record has them after its frame and counter, as one
// CRC-32: what a copy's RAM is compared by.
uint32_t ram_pages_crc(const uint8_t* ram, size_t bytes);

class BackupWatch {
public:
    // `hashes`: --hashes' prefix, whose files of our own runs of the boards the copies are checked
    // against at the end; empty: none.
    BackupWatch(const BackupOptions& o, tools::NetPlay& play, std::string hashes)
        : o_(o), play_(play), hashes_(std::move(hashes)) {}
    bool on() const { return o_.check_copies || !o_.backups_out.empty() || o_.ask; }
    // Before the session is made: the messages that come are seen first.
    void wrap(net::Session::Callbacks& c);
    // Once the session is there: what we send is counted on its way.
    void wrap_sending(net::Session& session);
    // Once a second from the lines thread: the lines to print. `may_ask`: the ask may go now (not
    // once the game is over).
    std::string second(uint64_t own_frame, double seconds, bool may_ask = true);
    // Our board's run time of a frame (its waits left out), from its board thread.
    void frame_time(uint64_t frame, double ms);
    // At the end: the copies checked against --hashes, the totals; `failed`: a copy differs or the
    // ask wasn't answered.
    std::string end(bool& failed);

private:
    struct Counts {
        uint64_t whole = 0, changes = 0, bytes = 0, bytes_since = 0, first_whole_bytes = 0;
    };
    void note(std::map<uint8_t, Counts>& table, uint8_t seat, const std::vector<uint8_t>& packed);
    std::string counts_text(const char* way, std::map<uint8_t, Counts>& table, double seconds);

    std::string copies_checked();

    const BackupOptions& o_;
    tools::NetPlay& play_;
    std::string hashes_;
    struct Printed {
        size_t board;
        uint64_t frame;
        uint32_t crc;
    };
    std::vector<Printed> printed_;
    net::Session* session_ = nullptr;
    std::mutex lock_;
    std::map<uint8_t, Counts> in_, out_;
    std::map<size_t, uint64_t> copy_frames_;  // the frame of each board's copy last printed
    uint64_t copies_peak_ = 0, copies_last_ = 0;
    std::vector<std::pair<uint64_t, double>> frame_ms_;  // our board's, by frame
    std::vector<uint64_t> backup_frames_;               // our backups' frames as they went
    // When each frame's time came in (its end) and when each backup went to the sender: with
    // rollback a backup is taken once its frame is final, in a later frame's run.
    std::vector<std::chrono::steady_clock::time_point> frame_ends_, sent_at_;
    bool asked_ = false, answered_ = false;
    std::string answer_;
};

}  // namespace qdev
