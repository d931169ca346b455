// Linked save states' layout, the boards' slots across generations and the worker that assembles
// them off the frame.
#include "saves/linked_state.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(LinkedState, TheTagTheRingEachBoardsBlobAndTheEnd) {
    saves::LinkedStateParts parts;
    parts.ring = bytes_of("RING");
    // The length is given because the text holds zero bytes: 28 characters of tag and its zero, 4
    // of ring, then "end" and its zero make 37.
    EXPECT_EQ(saves::write_linked_state(parts), bytes_of(std::string("quarrend linked save state 1\0RINGend\0", 37)));

    parts.boards = {bytes_of("ab"), {}, bytes_of("xyz")};
    const std::vector<uint8_t> out = saves::write_linked_state(parts);
    std::string want("quarrend linked save state 1\0RING", 33);
    // Each blob follows its size in eight bytes, low byte first: 2 and "ab" are 10 bytes, 3 and
    // "xyz" are 11. An empty board still writes its eight zero bytes, which keeps the later boards
    // in their places.
    want += std::string("\2\0\0\0\0\0\0\0ab", 10) + std::string(8, '\0') + std::string("\3\0\0\0\0\0\0\0xyz", 11);
    want += std::string("end\0", 4);
    EXPECT_EQ(out, bytes_of(want));
    EXPECT_TRUE(saves::is_linked_state(out));
    EXPECT_FALSE(saves::is_linked_state(bytes_of("quarrend save state 1")));

    // Read back without a ring (one board's game): the blobs into the buffers, the sizes theirs.
    parts.ring.clear();
    // The buffers start at 99 bytes of 7, so the comparison fails if a blob is read without
    // resizing its buffer, the empty one included.
    std::vector<std::vector<uint8_t>> boards(3, std::vector<uint8_t>(99, 7));
    saves::read_linked_state(saves::write_linked_state(parts), nullptr, boards);
    EXPECT_EQ(boards, parts.boards);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    std::vector<uint8_t> longer = saves::write_linked_state(parts);
    longer.push_back(0);
    std::vector<uint8_t> cut = saves::write_linked_state(parts);
    // Six bytes off the end take the four of the end mark and "yz", so the last blob promises
    // three bytes and has one.
    cut.resize(cut.size() - 6);
    const Case cases[] = {
        {"bytes after the end", longer, "save state: longer than this build's"},
        {"cut in the last blob", cut, "save state: ends early"},
        {"another tag", bytes_of(std::string("quarrend save state 1\0", 22)), "save state: expected quarrend linked save state 1"},
    };
    for (const Case& c : cases) {
        // Stays empty if nothing is thrown, which then fails against the expected text.
        std::string error;
        try {
            saves::read_linked_state(c.bytes, nullptr, boards);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(LinkedState, SlotsKeepTheNewerStateAndANewGenerationStartsAfresh) {
    saves::BoardSlots slots(3);
    EXPECT_FALSE(slots.put(0, 5, bytes_of("old")));
    // The same board again in the same generation replaces its state and isn't counted twice, so
    // filled stays at 1.
    EXPECT_FALSE(slots.put(0, 5, bytes_of("new")));
    EXPECT_EQ(slots.filled(), 1u);
    EXPECT_FALSE(slots.put(1, 5, bytes_of("one")));
    // A later frame's first board empties the others and counts alone.
    EXPECT_FALSE(slots.put(2, 6, bytes_of("two")));
    EXPECT_EQ(slots.filled(), 1u);
    EXPECT_EQ(slots.generation(), 6u);
    EXPECT_FALSE(slots.put(0, 6, bytes_of("zero")));
    // The third of three boards completes the generation, and only that put returns true.
    EXPECT_TRUE(slots.put(1, 6, bytes_of("one")));
    // The states come out by board number, although they arrived as 2, 0, 1.
    EXPECT_EQ(slots.take(), (std::vector<std::vector<uint8_t>>{bytes_of("zero"), bytes_of("one"), bytes_of("two")}));
    EXPECT_EQ(slots.filled(), 0u);
    // A board number past the three slots is refused with false.
    EXPECT_FALSE(slots.put(7, 6, bytes_of("no such board")));
}

TEST(LinkedState, TheWorkerAssemblesInOrderAndFinishesWhatIsQueued) {
    std::vector<std::string> done;
    std::mutex lock;
    {
        // Declared after the list and the lock its callbacks use, and in a block of its own: its
        // release finishes the queue, so the list is complete when it is read below.
        saves::LinkedStateWorker worker;
        for (const char* ring : {"A", "B", "C"}) {
            saves::LinkedStateParts parts;
            parts.ring = bytes_of(ring);
            worker.queue(std::move(parts), [&](std::vector<uint8_t> state) {
                std::lock_guard<std::mutex> g(lock);
                // The tag and its zero fill bytes 0 to 28, so byte 29 is the ring's single letter
                // and tells which job this was.
                done.push_back(std::string(state.begin() + 29, state.begin() + 30));
            });
        }
    }  // released: what was queued is done first
    EXPECT_EQ(done, (std::vector<std::string>{"A", "B", "C"}));
}
