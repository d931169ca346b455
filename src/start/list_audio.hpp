// "--list-audio": the sound outputs SDL offers, with their channel counts.
#pragma once

// Prints the outputs and returns 0, or 1 when SDL's audio can't start.
int list_audio();
