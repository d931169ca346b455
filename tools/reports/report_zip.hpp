// The report the user saves as a zip ("Save as a zip" on the Report a problem page): the computer
// and its controllers, the user's words, this run's log and the four before, the settings, the
// last five minutes' network events, the newest crash texts, the newest network game's recording
// sealed to the project's key and the newest sealed problem bundles. The user attaches it to a
// public issue by hand, so a crash's memory image never goes in: it leaves only inside the sealed
// "crash" bundle.
#pragma once

#include "tools/reports/zip.hpp"

#include <string>
#include <vector>

namespace tools::report {

// A report's first block: "Quarrend <version>\n", then the game's pads by name.
std::string report_header_text(const std::vector<std::string>& pad_names, const std::string& version);

// The members in their order. header is "Quarrend <version>\n" and the game's pads.
std::vector<ZipMember> report_members(const std::string& data_folder, const std::string& header,
                                      const std::string& description);
// data folder + "quarrend-report-<stamp>.zip"; its path, or empty when it couldn't be written.
std::string write_report_bundle(const std::string& data_folder, const std::string& header,
                                const std::string& description);
// The same members written at a path of the user's choosing; false when it couldn't be written.
bool write_report_zip_at(const std::string& path, const std::string& data_folder, const std::string& header,
                         const std::string& description);

}  // namespace tools::report
