// qdev ppc-run --board: the image run on a whole main board with its frame timing.
#pragma once

#include "qdev/ppc_run_shared.hpp"

int ppc_run_board(const qdev::PpcRunOptions& options);
