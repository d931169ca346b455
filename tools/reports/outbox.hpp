// The outbox, "saves/outbox/": what waits to go to the project until the sender takes it: each
// network game's numbers and history, sealed input recordings and one report per changed
// controller. Writing here never touches the network. The callers write only when the user said
// yes to sending reports.
#pragma once

#include <cstdint>
#include <string>

namespace tools::report {

inline constexpr size_t kOutboxEntries = 50;
inline constexpr uint64_t kOutboxRecordingMin = 32;
inline constexpr uint64_t kOutboxRecordingMax = 8u << 20;

// kind + "-" + time stamp + ".json"; then the outbox is pruned to 50 entries by name.
void save_to_outbox(const std::string& data_folder, const std::string& content, const std::string& kind);
// The same name in `folder` itself (made when missing; ends with "/"), nothing pruned: a tool's own
// outbox.
void save_json_into(const std::string& folder, const std::string& content, const std::string& kind);
// "inputs-" + the recording's stem + ".locked", sealed to the report key (nothing without one).
void seal_inputs_to_outbox(const std::string& data_folder, const std::string& recording_path);
// "pad-" + GUID + ".json", unless "saves/pads-sent.txt" holds this report's hash for the GUID. The
// GUID must be SDL's 32 hexadecimal digits (it becomes a file name).
void save_pad_report(const std::string& data_folder, const std::string& guid, const std::string& json);

// FNV-1a over the bytes from this program's own seed: tells whether a controller's report changed.
uint64_t report_hash(const std::string& bytes);

// The text as a JSON string literal (bytes 0x80 and above copied as they are).
std::string quote_json(const std::string& text);

}  // namespace tools::report
