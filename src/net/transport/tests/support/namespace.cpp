#include "support/namespace.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace nettest {

NamespaceRun run_in_namespace(const std::string& script, const std::vector<std::string>& args,
                              testsupport::RunOptions options) {
    if (!std::filesystem::exists("/usr/bin/unshare")) return {false, std::string("no /usr/bin/unshare"), {}};
    std::vector<std::string> argv{"/usr/bin/unshare", "-rn", "/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    // (a whole map assigned: GCC 12 warns falsely on assigning a literal to one member here)
    std::map<std::string, std::string> env{{"QUARREND_TEST_LOOPBACK_ONLY", "0"}, {"QUARREND_TEST_IN_NAMESPACE", "1"}};
    env.merge(options.env);
    options.env = std::move(env);
    testsupport::RunResult r = testsupport::run_program(argv, options);
    // unshare itself fails with 1 when user namespaces are off; the script says 125 for a missing tool.
    if (r.exit_code == 125 || (r.exit_code == 1 && r.output.rfind("unshare:", 0) == 0))
        return {false, std::string("no network namespace here: ").append(r.output), std::move(r)};
    return {true, std::string(), std::move(r)};
}

std::string this_program() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

bool in_namespace() {
    const char* v = std::getenv("QUARREND_TEST_IN_NAMESPACE");
    return v && std::strcmp(v, "1") == 0;
}

}  // namespace nettest
