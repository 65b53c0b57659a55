// Joining the analysis caches of several runs (the shards of one analysis,
// or runs on different game collections) into one, which the learning run
// then reads as its --cache.
#pragma once

#include <filesystem>
#include <vector>

namespace ostrimel::learn {

struct MergeCounts {
    long rows_read = 0;
    long added = 0;       // rows whose key the output did not hold yet
    long duplicates = 0;  // rows equal to the output's row of the same key
    // Rows whose key the output held with other lines. The same engine at
    // the same budget gives the same lines for a position, so a conflict
    // means different engines or versions behind one cache; the smaller
    // text (byte order) is kept, so the result is the same in any order of
    // the files.
    long conflicts = 0;
    long unreadable = 0;  // rows whose lines are no lines of ours, left out
};

// Adds the rows of every input (its searches of positions and of games
// alike) to the cache `output` (created when missing; rows it holds already
// take part like those of an input). Each file is opened on its own,
// read-only, and its name never enters SQL. All rows go
// in one transaction: a failure (a missing input, a file that is no
// analysis cache, an input that is the output itself) leaves the output as
// it was. Throws std::runtime_error or DatabaseError.
MergeCounts merge_caches(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

}  // namespace ostrimel::learn
