// The history document built the plain way, for the tests and the benchmark to hold the program's
// length-counted form against: the whole text built again after every event dropped and every
// halving of the rows, until it fits.
#pragma once

#include "tools/reports/history.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace history_reference {

inline std::string number(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, 0, v);
    return text;
}

inline std::string whole_document(const std::vector<tools::history::Row>& rows,
                                  const std::vector<tools::history::Event>& events, const std::string& members) {
    using tools::history::history_json_string;
    std::string s = "{\"kind\":\"history\",";
    s += members;
    s += ",\"columns\":[\"t\",\"speed\",\"work\",\"draw\",\"mode\",\"delay\",\"rerun\",\"sent\",\"got\",\"ping\","
         "\"waits\",\"share\",\"cpu\",\"own\",\"clock\",\"saving\",\"heat\",\"battery\"],\"rows\":[";
    for (size_t i = 0; i < rows.size(); ++i) {
        const tools::history::Row& r = rows[i];
        char text[512];
        std::snprintf(text, sizeof text, "%s[%.*f,%.*f,%.*f,%.*f,%s,%d,%d,%d,%d,\"%d/%d/%d/%d\",%d,%d,%d,%d,%d,%d,%d,%d]",
                      i ? "," : "", 0, r.t, 2, r.speed, 1, r.work, 1, r.draw, history_json_string(r.mode).c_str(),
                      r.delay, r.rerun, r.sent, r.got, r.ping[0], r.ping[1], r.ping[2], r.ping[3], r.waits + 1, r.share,
                      r.cpu, r.own, r.clock, r.saving, r.heat, r.battery);
        s += text;
    }
    s += "],\"events\":[";
    for (size_t i = 0; i < events.size(); ++i) {
        s += i ? ",[" : "[";
        s += number("%.*f", events[i].t) + "," + history_json_string(events[i].text) + "]";
    }
    return s + "]}";
}

// Rebuilt every round; `rounds` gets their number.
inline std::string rebuilt_document(std::vector<tools::history::Row> rows, std::vector<tools::history::Event> events,
                                    const std::string& members, size_t& rounds) {
    rounds = 0;
    for (;;) {
        std::string text = whole_document(rows, events, members);
        if (text.size() <= 7000) return text;
        size_t weight = 0;
        for (const auto& e : events) weight += e.text.size() + 10;
        if (weight > 2800 || rows.size() <= 1) {
            if (events.empty()) return text;
            events.erase(events.begin() + ptrdiff_t(events.size() / 4));
        } else {
            tools::history::halve_rows(rows);
        }
        ++rounds;
    }
}

}  // namespace history_reference
