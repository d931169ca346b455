// qdev's subcommand registry. Each subcommand lives in a file of its own and registers itself with
// one QDEV_COMMAND line, naming its options, the function that writes their table, and its run, so
// adding a subcommand touches no shared list.
#pragma once

#include <string>
#include <vector>

#include "qdev/option_table.hpp"

namespace qdev {

struct Command;
// Writes the command's option table over a fresh set of its options; with args it then reads them
// and runs the command (the result is the exit code), without them it prints the command's line of
// `qdev help`.
using CommandFn = int (*)(const Command& self, const std::vector<std::string>* args);

struct Command {
    const char* name;
    const char* summary;  // what it does, in a few words
    CommandFn start;
};

int register_command(const Command& command);
const std::vector<Command>& commands();
void print_help_line(const Command& command, const OptionTable& table);

template <typename Options, void (*Table)(OptionTable&, Options&), int (*Run)(Options&)>
int start_command(const Command& self, const std::vector<std::string>* args) {
    Options options{};
    OptionTable table(self.name, self.summary);
    Table(table, options);
    if (!args) {
        print_help_line(self, table);
        return 0;
    }
    if (std::optional<int> refused = table.read(*args)) return *refused;
    return Run(options);
}

}  // namespace qdev

#define QDEV_CONCAT2(a, b) a##b
#define QDEV_CONCAT(a, b) QDEV_CONCAT2(a, b)
#define QDEV_COMMAND(name, summary, Options, table, run)                                                    \
    static const int QDEV_CONCAT(qdev_registered_, __LINE__) = ::qdev::register_command( \
        {name, summary, &::qdev::start_command<Options, table, run>})
