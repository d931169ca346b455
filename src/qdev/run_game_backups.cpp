// run-game's look at the board backups: see run_game_backups.hpp.
#include "qdev/run_game_backups.hpp"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <filesystem>

#include "m3/bus/bus.hpp"
#include "net/formats/pack.hpp"
#include "qdev/args.hpp"
#include "qdev/option_table.hpp"
#include "run/frame_switches.hpp"
#include "tools/backup/message.hpp"
#include "tools/net_play.hpp"

namespace qdev {

namespace {

// A packed message's kind, from the first bytes of its frame alone (a whole unpacks to megabytes).
std::optional<uint8_t> packed_kind(const std::vector<uint8_t>& packed) {
    // A streaming context is used because it can stop part way: the output buffer holds only a
    // header's bytes, so the loop ends as soon as those are filled, however large the message is.
    ZSTD_DStream* d = ZSTD_createDStream();
    if (!d) return std::nullopt;
    uint8_t head[tools::backup::header_size];
    ZSTD_inBuffer in{packed.data(), packed.size(), 0};
    ZSTD_outBuffer out{head, sizeof head, 0};
    while (out.pos < out.size && in.pos < in.size) {
        // An error only ends the loop. What came out before it still goes to read_header, with its
        // true length out.pos, and the context is freed on that path too.
        if (ZSTD_isError(ZSTD_decompressStream(d, &out, &in))) break;
    }
    ZSTD_freeDStream(d);
    tools::backup::Header h;
    if (!tools::backup::read_header({head, out.pos}, h)) return std::nullopt;
    return h.kind;
}

uint32_t crc(std::span<const uint8_t> bytes) {
    uLong c = crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GiB a call; a board's state is far below it.
    return static_cast<uint32_t>(crc32(c, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Plain writes: a message a file, on the network thread, so no flush to disk.
std::string write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return path + ": can't be written";
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts as well, since buffered bytes may only fail to reach the file at that point.
    // An empty string means success.
    return std::fclose(f) == 0 && ok ? "" : path + ": write error";
}

}  // namespace

void backup_options(OptionTable& t, BackupOptions& o) {
    t.flag("--check-copies", "each copy of another seat's board as its backups make it: its frame and its RAM pages' "
           "hash (as --hashes records them), and the backup messages by kind and KB per seat, once a second",
           o.check_copies);
    t.value("--backups-out", "DIR", "each backup message received, packed as it came, a file in DIR "
            "(seat-S-frame-F.zst; qdev backup-info --packed reads one)", o.backups_out);
    // The row is kept so that --ask-at can name it as the option it needs.
    const Row ask = t.value("--ask-state", "SEAT@FRAME[:FILE]", "asks seat SEAT (from 1) for its board's state at FRAME once our "
            "board is there (or at --ask-at): prints whether it was gone by there or came, its body into FILE",
            [&o](const std::string& v) {
                const size_t at = v.find('@');
                // The colon is looked for only after the '@', and the first one there ends the
                // frame, so later colons belong to the file name. For "2@600:out.bin", at is 1 and
                // colon is 5: the seat is "2", the frame is the 3 characters "600" and the file is
                // "out.bin".
                const size_t colon = v.find(':', at == std::string::npos ? 0 : at);
                const auto seat = at == std::string::npos ? std::nullopt : parse_count(std::string_view(v).substr(0, at));
                const auto frame = at == std::string::npos
                                       ? std::nullopt
                                       : parse_count(std::string_view(v).substr(at + 1, colon == std::string::npos
                                                                                             ? std::string::npos
                                                                                             : colon - at - 1));
                if (!seat || *seat < 1 || *seat > 4 || !frame || *frame == 0 ||
                    (colon != std::string::npos && colon + 1 == v.size()))
                    throw refusal("expected SEAT@FRAME[:FILE] (a seat from 1 to 4, a frame from 1), not {}", v);
                // Keeps the frame of an --ask-at that was handled before this option; without one,
                // the ask goes at the asked frame itself. The seat is typed from 1 and stored from
                // 0, so "2@600" gives seat 1, frame 600, at 600.
                const uint64_t ask_at = o.ask ? o.ask->at : 0;
                o.ask = BackupOptions::Ask{static_cast<uint8_t>(*seat - 1), *frame, ask_at ? ask_at : *frame,
                                           colon == std::string::npos ? "" : v.substr(colon + 1)};
            });
    t.value("--ask-at", "F", "with --ask-state: the ask goes once our board is at frame F", [&o](const std::string& v) {
        const auto n = parse_count(v);
        if (!n || *n == 0) throw refusal("--ask-at takes a frame from 1, not {}", v);
        // If this option is handled first, it makes an Ask holding only its frame, which the
        // --ask-state handler then reads back and keeps. Either order gives the same result.
        if (!o.ask) o.ask = BackupOptions::Ask{};
        o.ask->at = *n;
    }).needs(ask);
}

uint32_t ram_pages_crc(const uint8_t* ram, size_t bytes) {
    // The hash record is built by the same function as a --hashes record, then its first 8 bytes
    // are left out of the crc. Those hold the frame rather than page hashes, so the two zeros
    // passed here don't matter and the result compares directly with the crc copies_checked makes
    // from a file.
    const std::string record = ram_hash_record(0, 0, {ram, bytes});
    return crc({reinterpret_cast<const uint8_t*>(record.data()) + 8, record.size() - 8});
}

void BackupWatch::note(std::map<uint8_t, Counts>& table, uint8_t seat, const std::vector<uint8_t>& packed) {
    // The unpacking is done before the lock is taken, so that lock_ is held only for the counting.
    const std::optional<uint8_t> kind = packed_kind(packed);
    std::lock_guard g(lock_);
    Counts& c = table[seat];
    // Anything that isn't a whole counts as a change, also a message whose kind couldn't be read.
    // The first whole's size is kept apart because end() measures the later backups against it.
    if (kind == uint8_t(tools::backup::Kind::whole)) {
        if (c.whole == 0) c.first_whole_bytes = packed.size();
        ++c.whole;
    } else {
        ++c.changes;
    }
    c.bytes += packed.size();
    // Two sums of the same bytes: this one is set back to 0 by counts_text for the rate per
    // second, while bytes runs on for the totals in end().
    c.bytes_since += packed.size();
}

void BackupWatch::wrap(net::Session::Callbacks& c) {
    if (!on()) return;
    // The handler already in c is captured and called at the end, so it must be set before wrap is
    // called. The new one holds this, so the watch must live as long as the callbacks do.
    c.on_backup_came = [this, came = c.on_backup_came](uint8_t seat, uint64_t frame, std::vector<uint8_t> packed) {
        if (o_.check_copies) note(in_, seat, packed);
        if (!o_.backups_out.empty()) {
            // Seats are written from 1, so seat 0 at frame 600 gives seat-1-frame-600.zst. A
            // second message for the same seat and frame replaces the first one's file. The folder
            // is made in wrap_sending.
            const std::string path = o_.backups_out + "/seat-" + std::to_string(seat + 1) + "-frame-" +
                                     std::to_string(frame) + ".zst";
            if (const std::string error = write_bytes(path, packed); !error.empty())
                std::printf("run-game: can't keep a backup message: %s\n", error.c_str());
        }
        // The message is moved on only here, after the counting and the writing have read it.
        came(seat, frame, std::move(packed));
    };
}

void BackupWatch::wrap_sending(net::Session& session) {
    // Set before the early return below, because second() needs the session for --ask-state even
    // when --check-copies is off.
    session_ = &session;
    if (!o_.backups_out.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o_.backups_out, ec);
        if (ec) std::printf("run-game: can't make %s: %s\n", o_.backups_out.c_str(), ec.message().c_str());
    }
    if (!o_.check_copies) return;
    // This takes the place of whatever hook was set, so the lambda has to send the message itself
    // as well as count it.
    play_.backup_out = [this](uint8_t seat, uint64_t frame, const std::vector<uint8_t>& packed) {
        note(out_, seat, packed);
        {
            std::lock_guard g(lock_);
            // The same frame's backup may go to several seats, one call after another. It is noted
            // once, with the time of its first send. Both vectors grow together, so index k in one
            // belongs to index k in the other, as end() relies on.
            if (backup_frames_.empty() || backup_frames_.back() != frame) {
                backup_frames_.push_back(frame);
                sent_at_.push_back(std::chrono::steady_clock::now());
            }
        }
        // Sent after the block above has let go of lock_, so a send never holds up the other users
        // of the counts.
        session_->send_backup(seat, frame, packed);
    };
    // What our board's state is as it goes: a test compares it with the body the asker was given.
    play_.state_out = [this](uint8_t seat, uint64_t frame, const std::vector<uint8_t>& body) {
        // The packed state starts after 16 bytes of body; a body no longer than that has no state
        // to unpack, and only its size is printed. The crc is of the unpacked state, and a state
        // that doesn't unpack prints as 0 bytes with crc 0.
        if (body.size() > 16) {
            const auto state = net::decompress({body.data() + 16, body.size() - 16}, tools::backup::unpack_limit);
            std::printf("run-game: our board's state at frame %llu to seat %u: %zu bytes, crc32 %08x\n",
                        static_cast<unsigned long long>(frame), seat + 1u, state ? state->size() : size_t(0),
                        state ? crc(*state) : 0u);
        } else {
            std::printf("run-game: our board's state at frame %llu to seat %u: %zu bytes\n",
                        static_cast<unsigned long long>(frame), seat + 1u, body.size());
        }
        std::fflush(stdout);
        session_->send_board_state(seat, frame, body);
    };
}

// The caller must hold lock_, since this both reads the table and sets bytes_since to 0. With
// 51200 bytes since the last call and 2 seconds gone, it prints 25.0 KB/s. An empty table gives an
// empty string, which second() uses to leave the line out.
std::string BackupWatch::counts_text(const char* way, std::map<uint8_t, Counts>& table, double seconds) {
    std::string text;
    for (auto& [seat, c] : table) {
        char part[200];
        std::snprintf(part, sizeof part, "; %s seat %u: %llu whole, %llu changes, %.1f KB/s", way, seat + 1u,
                      static_cast<unsigned long long>(c.whole), static_cast<unsigned long long>(c.changes),
                      seconds > 0 ? static_cast<double>(c.bytes_since) / 1024.0 / seconds : 0.0);
        c.bytes_since = 0;
        text += part;
    }
    return text;
}

std::string BackupWatch::second(uint64_t own_frame, double seconds, bool may_ask) {
    std::string lines;
    if (o_.check_copies) {
        // Held to the end of this block, with lock_ taken inside it further down. Code that holds
        // lock_ must therefore not wait for this mutex, or the two could deadlock.
        std::lock_guard copies_lock(play_.copies.mutex);
        uint64_t bytes = 0;
        for (size_t b = 0; b < tools::backup::Copies::boards; ++b) {
            const tools::backup::Copy& copy = play_.copies.copies[b];
            for (const auto& buffer : copy.buffers) bytes += buffer.size();
            bytes += copy.state.size();
            {
                // The copies' mutex, then a history's: the copies' own order.
                tools::backup::PacketHistory& h = play_.copies.packet_histories[b];
                std::lock_guard history_lock(h.mutex);
                for (const auto& e : h.entries) bytes += e.bytes.size() + sizeof e;
            }
            for (const auto& older : play_.copies.older[b]) {
                for (const auto& buffer : older.buffers) bytes += buffer.size();
                bytes += older.state.size();
            }
            // Frame 0 stands for no copy yet, and a frame already printed isn't hashed again. The
            // memory sums come before this line so that they take in every board on every call.
            if (copy.frame == 0 || copy_frames_[b] == copy.frame) continue;
            copy_frames_[b] = copy.frame;
            // RAM is the first buffer of its size (the bus's first region; texture memory has its size too).
            const std::vector<uint8_t>* ram = nullptr;
            for (const auto& buffer : copy.buffers)
                if (!ram && buffer.size() == m3::Bus::ram_size) ram = &buffer;
            char line[160];
            // Only copies with a RAM buffer are kept for copies_checked, so a board without one is
            // neither compared nor counted there.
            if (ram) printed_.push_back({b, copy.frame, ram_pages_crc(ram->data(), ram->size())});
            if (ram)
                std::snprintf(line, sizeof line, "run-game: copy of board %zu at frame %llu: RAM pages crc32 %08x\n", b,
                              static_cast<unsigned long long>(copy.frame), printed_.back().crc);
            else
                std::snprintf(line, sizeof line, "run-game: copy of board %zu at frame %llu: no RAM buffer\n", b,
                              static_cast<unsigned long long>(copy.frame));
            lines += line;
        }
        // The peak is the highest of the values seen at these calls; a short rise between two of
        // them doesn't show.
        copies_peak_ = std::max(copies_peak_, bytes);
        copies_last_ = bytes;
        std::lock_guard g(lock_);
        const std::string text = counts_text("from", in_, seconds) + counts_text("to", out_, seconds);
        if (!text.empty()) lines += "run-game: backups" + text + "\n";
    }
    // The test is >= because this runs now and then, not at each frame, and may first see our
    // board past the asked one. asked_ makes the ask go once only.
    if (o_.ask && may_ask && !asked_ && own_frame >= o_.ask->at && session_) {
        asked_ = true;
        // Asked whole, as a PC without a copy asks: the body itself is what is looked at.
        session_->ask_board_state(o_.ask->seat, o_.ask->frame, true);
        lines += "run-game: asked seat " + std::to_string(o_.ask->seat + 1) + " for its board's state at frame " +
                 std::to_string(o_.ask->frame) + " at our frame " + std::to_string(own_frame) + "\n";
    }
    if (o_.ask && asked_ && !answered_) {
        std::vector<uint8_t> body;
        {
            // The body is copied under the mailbox's lock and handled after it, so the file is
            // written without holding that lock. While nothing has come, the lines so far are
            // returned and the next call looks again.
            std::lock_guard g(play_.mailbox_lock);
            const auto it = play_.mailbox.find({o_.ask->seat, o_.ask->frame});
            if (it == play_.mailbox.end()) return lines;
            body = it->second;
        }
        answered_ = true;
        const std::string head = "run-game: seat " + std::to_string(o_.ask->seat + 1) + "'s state at frame " +
                                 std::to_string(o_.ask->frame) + ": ";
        // The body's size tells the answers apart: 8 bytes are a frame number, 16 are counts
        // alone, and any other size is taken as the state. The frame is little-endian: 58 02
        // followed by six zero bytes is 0x0258, frame 600.
        if (body.size() == 8) {
            uint64_t there = 0;
            for (int i = 0; i < 8; ++i) there |= uint64_t(body[i]) << (8 * i);
            answer_ = head + "gone by, the seat at frame " + std::to_string(there);
        } else if (body.size() == 16) {
            answer_ = head + "its counts, the state to come by its backup";
        } else {
            answer_ = head + "came, " + std::to_string(body.size()) + " bytes";
            if (!o_.ask->file.empty()) {
                const std::string error = write_bytes(o_.ask->file, body);
                answer_ += error.empty() ? ", into " + o_.ask->file : " (not written: " + error + ")";
            }
        }
        lines += answer_ + "\n";
    }
    return lines;
}

void BackupWatch::frame_time(uint64_t frame, double ms) {
    if (!o_.check_copies) return;
    std::lock_guard g(lock_);
    // A frame run again after a going back is timed again: the run that counts is the last.
    if (!frame_ms_.empty() && frame_ms_.back().first >= frame)
        while (!frame_ms_.empty() && frame_ms_.back().first >= frame) frame_ms_.pop_back();
    frame_ms_.emplace_back(frame, ms);
    // Cuts the end times to the same length after the pops above, leaving the last slot for this
    // frame. With 10, 11, 12 timed and 11 run again, 12 and 11 go and both vectors end with 2
    // entries. Frames and end times thus stay in rising order, which the binary search in end()
    // needs.
    frame_ends_.resize(frame_ms_.size());
    frame_ends_.back() = std::chrono::steady_clock::now();
}

namespace {

// Takes its own copy, so sorting doesn't disturb the caller's vector. For an even count it gives
// the upper of the two middle values: 3 for 1, 2, 3, 4.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

std::string BackupWatch::copies_checked() {
    if (hashes_.empty() || printed_.empty()) return "";
    // One record is 8 bytes, the frame in the first 4 of them, then a 4-byte hash for each RAM
    // page.
    constexpr size_t record = 8 + 4 * size_t(m3::Bus::ram_pages);
    std::map<size_t, std::map<uint32_t, uint32_t>> own;  // board: frame's last record's crc
    for (const Printed& p : printed_) {
        // Each board's file is read once. The map entry is made before the file is opened, so a
        // file that can't be opened isn't tried again and its copies are reported as having no
        // record.
        if (own.count(p.board)) continue;
        std::map<uint32_t, uint32_t>& crcs = own[p.board];
        std::FILE* f = std::fopen((hashes_ + "-" + std::to_string(p.board)).c_str(), "rb");
        if (!f) continue;
        std::vector<uint8_t> r(record);
        // An incomplete record at the file's end stops the loop and is left out. A frame recorded
        // twice keeps its last crc, the one from the last run of it.
        while (std::fread(r.data(), 1, record, f) == record) {
            const uint32_t frame = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
            crcs[frame] = crc({r.data() + 8, record - 8});
        }
        std::fclose(f);
    }
    size_t equal = 0;
    std::string text;
    for (const Printed& p : printed_) {
        const auto& crcs = own[p.board];
        // Narrowed to 32 bits because that is what was read from the records as their frame.
        const auto it = crcs.find(static_cast<uint32_t>(p.frame));
        if (it != crcs.end() && it->second == p.crc) {
            ++equal;
            continue;
        }
        text += "run-game: the copy of board " + std::to_string(p.board) + " at frame " + std::to_string(p.frame) +
                (it == crcs.end() ? ": our own run of it has no record there\n" : ": differs from our own run of it\n");
    }
    if (equal == printed_.size())
        text = "run-game: every copy equal to our own run of its board at its frame (" + std::to_string(equal) +
               " checked against --hashes)\n";
    return text;
}

std::string BackupWatch::end(bool& failed) {
    std::string text;
    // Sets the caller's flag outright, whatever it held before. An ask fails the run if it was
    // never sent or never answered; an answer of "gone by" counts as answered.
    failed = o_.ask && !answered_;
    if (failed)
        text += "run-game: seat " + std::to_string(o_.ask->seat + 1) + "'s state at frame " +
                std::to_string(o_.ask->frame) + (asked_ ? ": no answer came\n" : ": never asked (our board didn't get there)\n");
    if (!o_.check_copies) return text;
    text += copies_checked();
    // The failure is found by the wording that copies_checked writes, so the two texts must change
    // together. A copy with no record of its own is reported but doesn't fail the run.
    if (text.find("differs from our own run") != std::string::npos) failed = true;
    std::lock_guard g(lock_);
    for (const auto* table : {&in_, &out_})
        for (const auto& [seat, c] : *table) {
            // Despite the name, this takes in later wholes too: it is all but the first whole.
            // With 2 wholes, 8 changes, 190000 bytes in all and a first whole of 100000, 90000
            // bytes are shared by 9 backups: 10000 each, printed as 9.8 KB and 0.100 of the first.
            const uint64_t changes_bytes = c.bytes - c.first_whole_bytes * (c.whole ? 1 : 0);
            const uint64_t others = c.whole + c.changes - (c.whole ? 1 : 0);
            char line[300];
            std::snprintf(line, sizeof line, "run-game: backups %s seat %u: %llu whole, %llu changes, %.1f KB in all; "
                          "the first whole %.1f KB, each backup after it %.1f KB on average (%.3f of it)\n",
                          table == &in_ ? "from" : "to", seat + 1u, static_cast<unsigned long long>(c.whole),
                          static_cast<unsigned long long>(c.changes), static_cast<double>(c.bytes) / 1024.0,
                          static_cast<double>(c.first_whole_bytes) / 1024.0,
                          others ? static_cast<double>(changes_bytes) / 1024.0 / static_cast<double>(others) : 0.0,
                          others && c.first_whole_bytes ? static_cast<double>(changes_bytes) / static_cast<double>(others) /
                                                              static_cast<double>(c.first_whole_bytes)
                                                        : 0.0);
            text += line;
        }
    char line[300];
    std::snprintf(line, sizeof line, "run-game: the copies' memory at its peak %.1f MB, at the end %.1f MB\n",
                  static_cast<double>(copies_peak_) / 1048576.0, static_cast<double>(copies_last_) / 1048576.0);
    text += line;
    // The backup step runs at the safe point after its frame's end, so in the run of the frame
    // after it: a backup frame's time is the longer of the two. The first 300 frames start the game.
    std::set<uint64_t> backups(backup_frames_.begin(), backup_frames_.end());
    // A backup that went to the sender after its frame and the one after had ended was taken once
    // final, in the run of the first frame that ended after it went.
    std::set<uint64_t> finals;
    for (size_t k = 0; k < sent_at_.size() && k < backup_frames_.size(); ++k) {
        // Finds the first frame that ended at or after the send, which is the frame being run when
        // the backup went. A send after the last timed frame has none and is passed over.
        const auto at = std::lower_bound(frame_ends_.begin(), frame_ends_.end(), sent_at_[k]);
        if (at == frame_ends_.end()) continue;
        const uint64_t f = frame_ms_[size_t(at - frame_ends_.begin())].first;
        // Frame 600's backup normally goes during frame 601, which isn't above 601 and so adds
        // nothing. If it goes during 604, then 604 is noted as a frame that did the late work.
        if (f > backup_frames_[k] + 1) finals.insert(f);
    }
    std::vector<double> with, without, final_ones;
    // Stops one short of the end, because a backup's frame is judged together with the entry after
    // it.
    for (size_t i = 0; i + 1 < frame_ms_.size(); ++i) {
        const auto [frame, ms] = frame_ms_[i];
        if (frame < 300) continue;
        if (backups.count(frame))
            with.push_back(std::max(ms, frame_ms_[i + 1].first == frame + 1 ? frame_ms_[i + 1].second : 0.0));
        else if (finals.count(frame))
            final_ones.push_back(ms);
        else if (!backups.count(frame - 1))
            without.push_back(ms);
    }
    // Both groups need at least one frame: the median of nothing is 0, and a difference from it
    // would mean nothing.
    if (!with.empty() && !without.empty()) {
        std::snprintf(line, sizeof line, "run-game: our board's frames: a backup's %.3f ms (median of %zu), the others "
                      "%.3f ms (median of %zu): %+.3f ms\n", median(with), with.size(), median(without), without.size(),
                      median(with) - median(without));
        text += line;
    }
    if (!final_ones.empty() && !without.empty()) {
        std::snprintf(line, sizeof line, "run-game: our board's frames where a kept backup was taken once final: %.3f "
                      "ms (median of %zu): %+.3f ms\n", median(final_ones), final_ones.size(),
                      median(final_ones) - median(without));
        text += line;
    }
    return text;
}

}  // namespace qdev
