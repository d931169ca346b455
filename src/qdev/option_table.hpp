// qdev's one parser. Each command writes its options down once, in an OptionTable: the words, the
// options with their values, the flags, and which need or exclude which. The table reads the
// command line, hands each value to its reader (the readers in args.hpp check it whole), refuses
// what it can't take with one sentence on standard error (exit 2), and writes the command's --help
// and its line in `qdev help`. The parser itself stays in option_table.cpp, so that the commands
// compile without its headers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace qdev {

// Thrown by a reader or a check: the sentence qdev prints, after "qdev COMMAND: ", before it exits
// with 2.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Takes one value's text whole: stores what it reads, or throws a Refusal.
using Reader = std::function<void(const std::string& text)>;

// One row of a table, to say more about it.
class Row {
public:
    // Must be given; without it the command line is refused with `refusal` (by default
    // "NAME is required").
    Row required(std::string refusal = "") const;
    // May come again, each value read in turn (the reader collects them): shown with "...". A row
    // given twice without it keeps the last value it read.
    Row repeated() const;
    // Takes every word up to the next option, each read in turn.
    Row list() const;
    Row excludes(const Row& other) const;
    Row needs(const Row& other) const;

private:
    friend class OptionTable;
    Row(class OptionTable* table, CLI::Option* option) : table_(table), option_(option) {}
    class OptionTable* table_;
    CLI::Option* option_;
};

class OptionTable {
public:
    OptionTable(const char* command, const char* summary);
    ~OptionTable();
    OptionTable(const OptionTable&) = delete;
    OptionTable& operator=(const OptionTable&) = delete;

    // A word that isn't an option; the words are taken in the order of their rows.
    Row word(const char* name, const char* help, Reader read);
    Row word(const char* name, const char* help, std::string& into);
    // An option with a value, shown as "NAME TYPE".
    Row value(const char* name, const char* type, const char* help, Reader read);
    Row value(const char* name, const char* type, const char* help, std::string& into);
    Row flag(const char* name, const char* help, bool& into);
    // A check of the whole command line once every value is read; it throws a Refusal.
    void check(std::function<void()> whole);

    // Reads the words after the command's name: nothing when the command is to run, else its
    // exit code, 0 after --help (printed) or 2 after a refusal (printed).
    std::optional<int> read(const std::vector<std::string>& args);
    // The command's arguments in one line: "IMAGE --base ADDR [--sp ADDR] [--dump ADDR:LEN]...".
    std::string synopsis() const;

private:
    friend class Row;
    std::string refusal_of(const std::string& message) const;
    const char* command_;
    std::unique_ptr<CLI::App> app_;
    std::vector<std::function<void()>> checks_;
    std::vector<std::pair<std::string, std::string>> missing_;  // a required row's name, its refusal
};

}  // namespace qdev
