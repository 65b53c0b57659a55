// Syzygy endgame tablebases: open the tables of a directory, and in positions
// with few men play the move whose distance to zeroing (DTZ) is best for the
// side to move: the quickest win, a draw, or the most stubborn defence.
//
// The prober (Fathom) keeps its tables in process-wide state and can hold
// the tables of one directory per process; it is never freed and opened
// again (its build frees memory it still uses then). Opening a second,
// different directory therefore fails, and closing only stops the probes.
//
// Thread safety: probes, opening and closing may come from different
// threads; the prober's calls are serialised inside.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chess/board.h"

namespace ostrimel::engine {

inline constexpr int REPETITION_PENALTY_PLIES = 4;

// Largest number of men (K, Q, R, B, N, P in the name) of the .rtbw and
// .rtbz files directly inside the directory; 0 when there are none or the
// directory cannot be listed.
int detect_syzygy_max_men(const std::filesystem::path& path);

// One legal move with the DTZ of its resulting position, turned to the point
// of view of the side that moves now.
struct TbMoveRecord {
    chess::Move move;
    int dtz = 0;
    bool repeats = false;  // the resulting position has occurred three times
};

// Wins first (quickest, a repetition costing REPETITION_PENALTY_PLIES), then
// draws, then losses (repeating ones first, then the longest defence); ties
// keep the given order. Expects at least one record.
const TbMoveRecord& best_tb_record(const std::vector<TbMoveRecord>& records);

// DTZ of a position for its side to move, as the prober reports it.
struct DtzProbe {
    enum class Status { Ok, MissingTable };
    Status status = Status::Ok;
    int dtz = 0;
};

class SyzygyTablebase {
public:
    SyzygyTablebase() = default;
    SyzygyTablebase(const SyzygyTablebase&) = delete;
    SyzygyTablebase& operator=(const SyzygyTablebase&) = delete;

    // Records the path and opens its tables; logs the outcome. Never throws:
    // on failure a warning is logged and no tables are open. Every table
    // file is first checked against its published MD5 (built in for the 3-
    // and 4-man set, else from *.md5 lists in the folder): a position whose
    // probe could read a file that fails the check, or has no checksum to
    // check, is not probed, since the prober crashes on damaged tables.
    void open(const std::string& path);
    void close();
    bool is_open() const { return open_.load(); }
    const std::string& syzygy_path() const { return syzygy_path_; }
    int syzygy_max_men() const { return max_men_; }

    // The best move by DTZ; no value without open tables, when a table for
    // any move's resulting position is missing, or when the prober fails
    // (logged as a probe error).
    std::optional<chess::Move> probe_syzygy(const chess::Board& board) const;

    // Every legal move with its DTZ, in generation order; no value when a
    // table is missing for any of them. Throws like probe_dtz.
    std::optional<std::vector<TbMoveRecord>> tb_move_records(const chess::Board& board) const;

    // The DTZ of the position itself. Throws std::runtime_error for positions
    // that the prober refuses (castling rights, failed reads).
    DtzProbe probe_dtz(const chess::Board& board) const;

    // Table names ("KQvK") whose files are not to be read; set by open.
    const std::set<std::string>& unusable_tables() const { return unusable_; }

private:
    bool table_missing(const chess::Board& board) const;
    // Whether a probe of the position may read an unusable table: its own
    // material's or any reached from it by captures and promotions.
    bool reaches_unusable_table(const chess::Board& board) const;
    void verify_tables(const std::string& path);

    std::string syzygy_path_;
    int max_men_ = 0;
    std::set<std::string> unusable_;
    std::atomic<bool> open_{false};
};

}  // namespace ostrimel::engine
