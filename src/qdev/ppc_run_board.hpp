// qdev ppc-run --board: the image run on a whole main board with its frame timing.
#pragma once

#include <string>
#include <vector>

int ppc_run_board(const std::vector<std::string>& args);
