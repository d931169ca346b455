// Where in the game a cabinet is, as the saves list, the network status line and the room listing
// say it: the stage's label and, when the area has a name, the area's, from the game's stage number
// (1 to 4 while one is played) and area code.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

std::string stage_area_text(unsigned stage, unsigned area);
// "Easiest" to "Hardest" for the arcade difficulty plus one (1 to 5); empty otherwise.
std::string difficulty_name(unsigned difficulty_plus_one);

}  // namespace ui
