// The main loop's turn at a network game's board mode: what the speed decisions (or a seat switch)
// asked for becomes the switch the board meetings make. The meetings only switch; whether and
// when to is decided here, off the board threads.
#pragma once

struct Shared;

// One board wanted while every board runs here: the next meeting switches (unless every board is
// kept always). Every board wanted in one-board mode: once every other cabinet runs whole here as
// a shadow, the meetings hand back to every board; until then the wish waits. Every board wanted
// before a switch was made calls the switch off.
void board_mode_pass(Shared& shared);
