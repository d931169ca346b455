// Where in the game a cabinet is, as the saves list, the network status line and the room listing
// say it: the stage's label and, when the area has a name, the area's, from the game's stage number
// (1 to 4 while one is played) and area code; and a running download's progress.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

std::string stage_area_text(unsigned stage, unsigned area);
// "Easiest" to "Hardest" for the arcade difficulty plus one (1 to 5); empty otherwise.
std::string difficulty_name(unsigned difficulty_plus_one);
// "3.0 of 12.3 MB": the bytes done and in all, in decimal megabytes.
std::string download_progress_text(uint64_t done, uint64_t total);

}  // namespace ui
