// A save's check: see save_check.hpp.
#include "saves/save_check.hpp"

#include "audio/audio_output.hpp"
#include "jit/loader.hpp"
#include "m3/state/state.hpp"
#include "platform/files.hpp"
#include "saves/save_file.hpp"

#include <cstdio>
#include <exception>

namespace saves {

namespace {

// Finds out whether a save loads by loading it into a throwaway board. check_save_file reads the
// bytes and hands them to check_save_bytes, which verifies the header and checksum, then runs the
// payload through a scratch board and sound source. Refusals come back as text in the result's
// error, and the payload is filled in last, after every step has passed. Lines go through say to
// the given printer or standard output.
void say(const CheckPrinter& print, const std::string& line) {
    if (print) {
        print(line);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

}  // namespace

CheckedState check_save_bytes(std::string path, std::span<const uint8_t> file, const m3::RomSet& rom,
                              const recomp::BoardSettings& settings, uint64_t fingerprint, const CheckPrinter& print) {
    CheckedState out;
    out.path = std::move(path);
    SaveHeader h;
    try {
        h = read_save_header(file, true);
    } catch (const std::exception& e) {
        const std::string why = e.what();
        // The cause is told by words in the exception's text, so rewording those messages changes
        // the notice shown. A text with neither word gives kCantRead.
        out.error = why.find("damaged") != std::string::npos   ? kFileDamaged
                    : why.find("version") != std::string::npos ? kFromNewer
                                                               : kCantRead;
        return out;
    }
    // A file without a header is all payload, so this catches an empty file or a header with
    // nothing after it.
    if (h.payload.empty()) {
        out.error = kCantRead;
        return out;
    }
    // Just a flag: a save from another version is still tried on the scratch board below.
    out.other_version = !is_this_version(h, fingerprint);
    if (h.has_frame) out.frame = h.frame;
    try {
        // Held while the board reads them: the full-speed tier may be made current meanwhile.
        const std::shared_ptr<const jit::LoadedCode> code = jit::current_code();
        // With no code current, the board is built with empty entry tables.
        recomp::Board scratch(rom, code ? code->functions() : std::span<const jit::EntryRow>{},
                              code ? code->blocks() : std::span<const jit::EntryRow>{}, settings);
        std::unique_ptr<audio::SoundSource> sound = audio::make_board_source(rom);
        std::vector<uint8_t> queued;
        m3::State s(h.payload.data(), h.payload.size());
        scratch.transfer_state(s, [&](m3::State& st) { audio::transfer_sound_section(st, *sound, queued); });
        // Must follow the load, which brings in the saved frame count; it serves files whose
        // header gave no frame.
        if (!out.frame) out.frame = scratch.timing().frames;
    } catch (const std::exception& e) {
        say(print, "quarrend: " + out.path + " doesn't load: " + e.what() + "\n");
        out.error = kDoesntLoad;
        return out;
    }
    out.payload = std::move(h.payload);
    return out;
}

CheckedState check_save_file(const std::string& path, const m3::RomSet& rom, const recomp::BoardSettings& settings,
                             uint64_t fingerprint, const CheckPrinter& print) {
    std::vector<uint8_t> bytes;
    // A failed read returns here with its path and error set, and prints nothing.
    if (!platform::read_regular_file(path, kMaxStateFileBytes, bytes)) {
        CheckedState out;
        out.path = path;
        out.error = kCantRead;
        return out;
    }
    return check_save_bytes(path, bytes, rom, settings, fingerprint, print);
}

}  // namespace saves
