// The fake code host (fake_code_host.py) started for one test: its script written, its requests
// recorded, ended by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace updatetest {

class FakeHost {
public:
    // script: the JSON text of its answers; root: a folder it serves (may be empty). Every host of
    // a test process serves one certificate, which QUARREND_TEST_CA names (the program reads it once).
    explicit FakeHost(const std::string& script, const std::string& root = "");
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    int port() const { return port_; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    static std::string ca_file();
    // The recorded requests, one JSON text each.
    std::vector<std::string> requests() const;

private:
    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace updatetest
