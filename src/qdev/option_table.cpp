/*
 * Builds each command's table on a CLI11 app and turns its outcome into an exit code. Word and
 * value rows register a callback that hands each text to a Reader, and the returned Row adjusts
 * the CLI11 option behind it. read parses, runs the checks and gathers every kind of refusal into
 * one printed sentence; refusal_of rewords CLI11's messages, with the help of the sentences that
 * required() stored in missing_. The rows must all be declared before read or synopsis is called.
 */
#include "qdev/option_table.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace qdev {

namespace {

// Every value reaches its reader, in the order given: a reader that stores keeps the last, one
// that collects keeps them all.
CLI::callback_t read_each(Reader read) {
    // True tells CLI11 that the values were accepted. A reader refuses by throwing instead, and
    // its Refusal passes through the parse to the handler in read.
    return [read = std::move(read)](const CLI::results_t& results) {
        for (const std::string& r : results) read(r);
        return true;
    };
}

Reader store_text(std::string& into) {
    // Keeps a reference, so the string must live until the table has read the command line.
    return [&into](const std::string& text) { into = text; };
}

}  // namespace

Row Row::required(std::string refusal) const {
    option_->required();
    // The name is stored as CLI11 gives it, because refusal_of compares it with the start of
    // CLI11's message.
    table_->missing_.emplace_back(option_->get_name(), refusal.empty() ? option_->get_name() + " is required" : refusal);
    return *this;
}

Row Row::repeated() const {
    // Changes only what is shown: KIND becomes KIND... while value() already lets the option come
    // again.
    option_->type_name(option_->get_type_name() + "...");
    return *this;
}

Row Row::list() const {
    // At least one value, and the negative maximum means no upper limit.
    option_->expected(1, -1)->allow_extra_args();
    return *this;
}

Row Row::excludes(const Row& other) const {
    option_->excludes(other.option_);
    return *this;
}

Row Row::needs(const Row& other) const {
    option_->needs(other.option_);
    return *this;
}

OptionTable::OptionTable(const char* command, const char* summary)
    : command_(command), app_(std::make_unique<CLI::App>(summary, std::string("qdev ") + command)) {
    app_->set_help_flag("-h,--help", "prints this help");
    // Words it doesn't know are refused here, with the first of them named.
    app_->allow_extras();
    app_->get_formatter()->column_width(32);
}

// Defined here because deleting the CLI::App needs its full type, which the header only declares.
OptionTable::~OptionTable() = default;

Row OptionTable::word(const char* name, const char* help, Reader read) {
    CLI::Option* o = app_->add_option(name, read_each(std::move(read)), help);
    o->type_name("");
    return Row(this, o);
}

Row OptionTable::word(const char* name, const char* help, std::string& into) { return word(name, help, store_text(into)); }

Row OptionTable::value(const char* name, const char* type, const char* help, Reader read) {
    CLI::Option* o = app_->add_option(name, read_each(std::move(read)), help);
    // CLI11 by default refuses an option given twice. With TakeAll, "--ref a --ref b" calls the
    // reader for a and then b, so a storing reader ends with b.
    o->type_name(type)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return Row(this, o);
}

Row OptionTable::value(const char* name, const char* type, const char* help, std::string& into) {
    return value(name, type, help, store_text(into));
}

Row OptionTable::flag(const char* name, const char* help, bool& into) { return Row(this, app_->add_flag(name, into, help)); }

void OptionTable::check(std::function<void()> whole) { checks_.push_back(std::move(whole)); }

// CLI11's messages, as the sentences qdev's commands say.
std::string OptionTable::refusal_of(const std::string& message) const {
    // "--base: 1 required ADDR missing" becomes "missing the value of --base". The size test keeps
    // the subtraction of 8 from wrapping on a short message.
    const std::size_t colon = message.find(": ");
    if (colon != std::string::npos && message.size() > 8 && message.compare(message.size() - 8, 8, " missing") == 0)
        return "missing the value of " + message.substr(0, colon);
    // The 10 skips " excludes " itself: "--a excludes --b" becomes "--a or --b, not both".
    if (const std::size_t at = message.find(" excludes "); at != std::string::npos)
        return message.substr(0, at) + " or " + message.substr(at + 10) + ", not both";
    // The whole text before " is required" must equal the stored name, so a row isn't given the
    // sentence of another whose name merely starts the same.
    if (const std::size_t at = message.find(" is required"); at != std::string::npos)
        for (const auto& [name, refusal] : missing_)
            if (message.compare(0, at, name) == 0) return refusal;
    std::string sentence = message;
    if (!sentence.empty() && sentence[0] >= 'A' && sentence[0] <= 'Z') sentence[0] = char(sentence[0] - 'A' + 'a');
    return sentence;
}

std::optional<int> OptionTable::read(const std::vector<std::string>& args) {
    // CLI11 takes the words last first.
    std::vector<std::string> words(args.rbegin(), args.rend());
    std::string refused;
    try {
        // The readers run inside this call, so their Refusals come from here as well as from the
        // checks. The checks wait until no unknown word is left over.
        app_->parse(words);
        if (app_->remaining().empty())
            for (const auto& check : checks_) check();
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a ParseError, so its handler has to stand before the general one,
        // or --help would end as a refusal.
        std::fputs(app_->help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        refused = refusal_of(e.what());
    } catch (const Refusal& r) {
        refused = r.what();
    }
    // A word it doesn't know comes first: what else went wrong may follow from it.
    if (const std::vector<std::string> extra = app_->remaining(); !extra.empty())
        refused = (extra[0].size() > 1 && extra[0][0] == '-' ? "unknown option " : "unexpected ") + extra[0];
    if (refused.empty()) return std::nullopt;
    std::fprintf(stderr, "qdev %s: %s\n", command_, refused.c_str());
    return 2;
}

std::string OptionTable::synopsis() const {
    std::string line;
    for (const CLI::Option* o : app_->get_options()) {
        if (o == app_->get_help_ptr()) continue;
        std::string row = o->get_name();
        // A flag has a maximum of 0 values and a positional word stands for its own value, so both
        // show their name alone.
        if (o->get_expected_max() != 0 && !o->get_positional()) row += " " + o->get_type_name();
        if (o->get_expected_max() > 1) row += "...";  // a list: CLI11's help adds its own
        if (!o->get_required()) row = "[" + row + "]";
        line += (line.empty() ? "" : " ") + row;
    }
    return line;
}

}  // namespace qdev
