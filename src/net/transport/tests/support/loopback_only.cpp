// Every net test process keeps its traffic on loopback unless whoever started it (a namespace
// script) asked otherwise by setting QUARREND_TEST_LOOPBACK_ONLY=0.
#include <cstdlib>

namespace {
const int confined = setenv("QUARREND_TEST_LOOPBACK_ONLY", "1", 0);
}  // namespace
