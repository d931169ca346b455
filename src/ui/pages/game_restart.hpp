// How the menu starts the game again: the program stops every board, makes the sound boards anew as
// at power-on and starts the boards again (the pages see only this).
#pragma once

#include "saves/board_files.hpp"

namespace ui {

class GameRestart {
public:
    virtual ~GameRestart() = default;
    // As switching the arcade off and on.
    virtual void restart() = 0;
    // The same, with the four arcade settings put into every board's own settings block while no
    // board runs.
    virtual void restart_with(const saves::ArcadeSettings& settings) = 0;
};

}  // namespace ui
