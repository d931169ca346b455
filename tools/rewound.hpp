// The rollback's signal to a board thread: its board has been put back to a snapshot and the run
// goes on from there. Thrown from the line step inside translated code; not a std::exception, so
// no handler for errors takes it on the way out.
#pragma once

namespace tools::rollback {

struct Rewound {};

}  // namespace tools::rollback
