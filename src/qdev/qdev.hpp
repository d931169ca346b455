// qdev's subcommand registry. Each subcommand lives in a file of its own and registers itself with
// one QDEV_COMMAND line, so adding a subcommand touches no shared list.
#pragma once

#include <string>
#include <vector>

namespace qdev {

// args holds the words after the subcommand's name. The result is the process exit code.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
    const char* name;
    const char* usage;  // one line: arguments and what it does
    CommandFn run;
};

int register_command(const Command& command);
const std::vector<Command>& commands();

}  // namespace qdev

#define QDEV_CONCAT2(a, b) a##b
#define QDEV_CONCAT(a, b) QDEV_CONCAT2(a, b)
#define QDEV_COMMAND(name, usage, fn) \
    static const int QDEV_CONCAT(qdev_registered_, __LINE__) = ::qdev::register_command({name, usage, fn})
