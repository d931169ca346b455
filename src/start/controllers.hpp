// Controllers at start-up: the watch that logs them coming and going, the layouts SDL is given
// ("gamecontrollerdb.txt" in the data folder, then generic ones for sticks it doesn't know), and
// the banner with the computer's description.
#pragma once

#include <string>

void start_controllers(const std::string& data_folder);

// "quarrend: version <v>\n", the system description and the controller list.
void print_banner();
