// The menu-pages fixtures' readers of JSON members: each leaves the value as it was when the key is
// absent, and keeps the first sentence that says why a present one can't be taken.
#pragma once

#include "net/formats/json.hpp"

#include <cmath>
#include <cstdint>
#include <string>

namespace qdev {

struct FixtureReader {
    using Json = net::Json;
    std::string error;
    void text(const Json& object, const char* key, std::string& out) {
        const Json& v = object[key];
        if (v.kind == Json::Kind::null) return;
        if (v.kind != Json::Kind::string) return fail(key, "a text");
        out = v.text;
    }
    void flag(const Json& object, const char* key, bool& out) {
        const Json& v = object[key];
        if (v.kind == Json::Kind::null) return;
        if (v.kind != Json::Kind::boolean) return fail(key, "true or false");
        out = v.number != 0;
    }
    template <typename T>
    void count(const Json& object, const char* key, T& out, double most) {
        const Json& v = object[key];
        if (v.kind == Json::Kind::null) return;
        if (v.kind != Json::Kind::number || v.number < 0 || v.number > most || std::floor(v.number) != v.number)
            return fail(key, "a whole number from 0 to " + std::to_string(uint64_t(most)));
        out = T(v.number);
    }
    void fail(const char* key, const std::string& what) {
        if (error.empty()) error = std::string("\"") + key + "\" takes " + what;
    }
};

}  // namespace qdev
