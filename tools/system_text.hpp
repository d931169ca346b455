// The computer's description for the log's start and for reports: the system, the processor and
// memory, SDL with its drivers, the GPU, the displays, and the connected controllers.
#pragma once

#include <string>

union SDL_Event;

namespace tools::report {

// Lines beginning "system: ".
std::string describe_system();

// The operating system: os-release's name and the kernel (uname).
std::string os_version();
// "<processor> (<n> threads, <m> MB memory)".
std::string cpu_and_memory();

void set_gpu_name(std::string description);
// "system: GPU <description>\n", or "" before the GPU is known.
std::string gpu_line();

// SDL's gamepad type (SDL_GameControllerType) as the descriptions name it ("standard" for any other).
const char* controller_type_name(int sdl_type);

// Controllers are numbered in texts by SDL's instance id + 1 (SDL2 starts its ids at 0).
unsigned controller_number(int instance_id);
// One controller, by SDL device index; no line end.
std::string describe_controller(int device_index);
// "controllers connected now: <n>\n" and one indented line per controller.
std::string describe_controllers();

// SDL event watch: logs controllers that come and go; lets every event pass.
int log_controller_events(void* user_data, SDL_Event* event);

}  // namespace tools::report
