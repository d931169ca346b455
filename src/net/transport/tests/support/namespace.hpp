// Runs a shell script in a network namespace of its own (unshare -rn), where a test can make veth
// pairs with TEST-NET addresses and send where it likes without reaching any real network.
#pragma once

#include "support/run_program.hpp"

#include <string>
#include <vector>

namespace nettest {

struct NamespaceRun {
    bool ran = false;       // false: no namespace here; `why` says so
    std::string why;
    testsupport::RunResult result;
};

// The script runs under /bin/sh with "$1"... set to args. It should begin by bringing up lo and its
// links; an exit of 125 from it means "no namespace here".
NamespaceRun run_in_namespace(const std::string& script, const std::vector<std::string>& args,
                              testsupport::RunOptions options = {});

// This test program itself, for re-running one of its own tests inside a namespace.
std::string this_program();

// true when this process runs inside a namespace script (QUARREND_TEST_IN_NAMESPACE=1).
bool in_namespace();

}  // namespace nettest
