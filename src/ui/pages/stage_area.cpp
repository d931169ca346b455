// Where in the game: see stage_area.hpp.
#include "ui/pages/stage_area.hpp"

#include <array>
#include <cstdio>

namespace ui {

namespace {

// Indexed by the stage less one; stage_area_text checks for 1 to 4 first.
constexpr std::array<const char*, 4> kStages = {"Stage 1", "Stage 2", "Stage 3", "Final Stage"};

// Our names of the game's areas, by area code; the codes of one place share its name.
const char* area_name(unsigned code) {
    switch (code) {
        case 2: case 5: case 7: return "The Outer Reef";
        case 6: case 10: return "Glass Canyon";
        case 75: case 78: case 79: case 80: case 82: return "The Core";
        case 3: return "Harbour Gate";
        case 30: return "Salt Flats";
        case 31: return "Ember Mill";
        case 50: return "Sky Bridge";
        case 52: return "Hollow Spire";
        case 53: return "Storm Deck";
        case 54: return "Night Market";
        case 76: return "Mirror Hall";
        case 87: return "Last Light";
        case 88: return "The Throne";
        // Null makes stage_area_text leave the area off, so an unlisted code still gives the
        // stage's label.
        default: return nullptr;
    }
}

}  // namespace

// Stage 2 with area 30 gives "Stage 2", the dot and "Salt Flats"; stage 4 with area 1 gives just
// "Final Stage"; stage 0 gives "playing" whatever the area.
std::string stage_area_text(unsigned stage, unsigned area) {
    if (stage < 1 || stage > 4) return "playing";
    std::string out = kStages[stage - 1];
    if (const char* name = area_name(area)) out += std::string(" \u00b7 ") + name;
    return out;
}

// A megabyte is 1e6 bytes here but 1048576 in megabytes_text: 10485760 bytes read 10.5 here and
// 10.0 there.
std::string download_progress_text(uint64_t done, uint64_t total) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f of %.1f MB", double(done) / 1e6, double(total) / 1e6);
    return text;
}

std::string difficulty_name(unsigned d) {
    static constexpr std::array<const char*, 5> names = {"Easiest", "Easy", "Normal", "Hard", "Hardest"};
    // The range is checked before the 1 is taken off, so 0 can't wrap round to a huge index.
    return d >= 1 && d <= 5 ? names[d - 1] : "";
}

}  // namespace ui
