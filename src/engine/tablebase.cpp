/*
 * Opens a folder of Syzygy tables, checks the files against published MD5 sums, and picks a move
 * from the tables' distance values. open() runs the file checks, the set-up of the prober and the
 * checksums in that order, and a failure leaves the object closed with a warning. probe_syzygy()
 * then values the position after each legal move, turns the values to the mover's side and takes
 * the lowest sort key. The prober belongs to the whole process, so its directory and lock live in
 * one shared state, while the set of unusable tables belongs to the object.
 */
#include "engine/tablebase.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <tbprobe.h>

#include "engine/tablebase_checksums.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/md5.h"

namespace ostrimel::engine {
namespace {

namespace fs = std::filesystem;
using chess::Color;
using chess::PieceType;

// Mirrors the prober's own process-wide state: which directory it holds, and
// the lock that its root probe (not thread safe) and its set-up need.
struct ProberState {
    std::mutex mutex;
    // Once set, this and the path stay for the life of the process; close() resets neither, so a
    // later open of the same directory skips the set-up.
    bool initialised = false;
    std::string path;
};

// A function-local static is built on first use, and the language makes that safe when threads
// arrive together.
ProberState& prober() {
    static ProberState state;
    return state;
}

// Sets the prober up at most once per process. The same path again returns quietly, another path
// throws, and an unreadable directory throws before the lock is taken.
void init_prober(const std::string& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) throw std::runtime_error(fmt::format("no such directory: {}", path));
    fs::directory_iterator listing(path, ec);
    if (ec) throw std::runtime_error(fmt::format("cannot list {}: {}", path, ec.message()));
    auto& state = prober();
    std::lock_guard lock(state.mutex);
    if (state.initialised) {
        if (state.path == path) return;
        throw std::runtime_error(
            fmt::format("the tables of {} are already open; one tablebase directory per process", state.path));
    }
    if (!tb_init(path.c_str())) throw std::runtime_error(fmt::format("the prober could not open {}", path));
    // Recorded only after tb_init succeeds, so a failed attempt does not tie the process to that
    // directory.
    state.initialised = true;
    state.path = path;
}

// Counts the piece letters of a table name, kings included: "KRPvKR" gives 5, as the lower-case
// 'v' is no piece.
int count_men(const std::string& stem) {
    return static_cast<int>(std::count_if(stem.begin(), stem.end(), [](char c) {
        return c == 'K' || c == 'Q' || c == 'R' || c == 'B' || c == 'N' || c == 'P';
    }));
}

// The pieces of one side as a table name writes them: "KRP".
std::string material_of(const chess::Board& board, Color color) {
    std::string side = "K";
    for (const auto& [type, letter] :
         {std::pair{PieceType::Queen, 'Q'}, std::pair{PieceType::Rook, 'R'}, std::pair{PieceType::Bishop, 'B'},
          std::pair{PieceType::Knight, 'N'}, std::pair{PieceType::Pawn, 'P'}})
        side.append(static_cast<std::size_t>(std::popcount(board.pieces(type, color))), letter);
    return side;
}

// The materials a probe of `white` v `black` may read besides its own:
// every one left after a capture or a promotion, and so on down.
void reachable_materials(const std::string& white, const std::string& black, std::set<std::string>& seen) {
    // Inserting before recursing stops materials reached by several routes from being expanded
    // twice. The recursion ends because each step removes a piece or turns a pawn into one. "KP" v
    // "K" yields six names: KPvK, KvK, KQvK, KRvK, KBvK and KNvK.
    if (!seen.insert(white + "v" + black).second) return;
    const auto without = [](const std::string& side, std::size_t at) {
        return side.substr(0, at) + side.substr(at + 1);
    };
    const auto promoted = [](const std::string& side, std::size_t at, char piece) {
        std::string next = side;
        next[at] = piece;
        // Restores the letter order material_of writes, with the king left in front: "KRP"
        // promoting to a queen becomes "KRQ", then "KQR". Otherwise the same material would get
        // two names and miss its entry in the unusable set.
        std::stable_sort(next.begin() + 1, next.end(), [](char a, char b) {
            return std::string_view("QRBNP").find(a) < std::string_view("QRBNP").find(b);
        });
        return next;
    };
    for (int side = 0; side < 2; ++side) {
        const std::string& mine = side == 0 ? white : black;
        // Starts at 1 because index 0 is the king, which is never captured.
        for (std::size_t at = 1; at < mine.size(); ++at) {
            const std::string fewer = without(mine, at);
            side == 0 ? reachable_materials(fewer, black, seen) : reachable_materials(white, fewer, seen);
            if (mine[at] != 'P') continue;
            for (const char piece : {'Q', 'R', 'B', 'N'}) {
                const std::string more = promoted(mine, at, piece);
                side == 0 ? reachable_materials(more, black, seen) : reachable_materials(white, more, seen);
            }
        }
    }
}

// Both files are needed; one without the other counts as no table.
bool has_table_files(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    return fs::exists(dir / (name + ".rtbw"), ec) && fs::exists(dir / (name + ".rtbz"), ec);
}

// Puts the sign on the prober's unsigned distance, from the side to move: positive for wins,
// negative for losses, 0 for draws. Cursed wins and blessed losses keep their sign and are not
// turned into draws.
int signed_dtz(unsigned result) {
    const int dtz = static_cast<int>(TB_GET_DTZ(result));
    switch (TB_GET_WDL(result)) {
        case TB_WIN:
        case TB_CURSED_WIN:
            return dtz;
        case TB_LOSS:
        case TB_BLESSED_LOSS:
            return -dtz;
        default:
            return 0;
    }
}

// Smaller is better, compared field by field: wins, then draws, then losses. Among wins the
// shortest distance leads, with a penalty for repeating that still leaves the move ahead of any
// draw. Among losses a repeating move comes first, as it may save the game, then the longest
// resistance: -20 sorts before -4.
std::tuple<int, int, int> sort_key(const TbMoveRecord& r) {
    if (r.dtz > 0) return {0, r.dtz + (r.repeats ? REPETITION_PENALTY_PLIES : 0), 0};
    if (r.dtz == 0) return {1, 0, 0};
    return {2, r.repeats ? 0 : 1, r.dtz};
}

}  // namespace

// Returns the piece count of the largest table by file name, or 0 when the folder cannot be listed
// or holds no tables. Either file of a pair is enough to count.
int detect_syzygy_max_men(const fs::path& path) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return 0;
    int best = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path name = it->path().filename();
        const auto ext = name.extension().string();
        if (ext == ".rtbw" || ext == ".rtbz") best = std::max(best, count_men(name.stem().string()));
    }
    return best;
}

// The list must not be empty, since the end iterator would be dereferenced. On equal keys the
// earliest record wins, so draws fall to the first one generated.
const TbMoveRecord& best_tb_record(const std::vector<TbMoveRecord>& records) {
    return *std::min_element(records.begin(), records.end(),
                             [](const auto& a, const auto& b) { return sort_key(a) < sort_key(b); });
}

// --- Opening and closing -----------------------------------------------------

void SyzygyTablebase::open(const std::string& path) {
    syzygy_path_ = path;
    try {
        // The prober opens every table blocking: one FIFO among them would
        // hang the engine for good. It reads each folder of a list
        // separated by ':', so each is checked.
        for (std::size_t start = 0; start <= path.size();) {
            // Without a further ':' find returns npos, which min cuts to the path's length. For
            // "a:b" the pieces are [0,1) and [2,3), and then start is 4 and the loop ends.
            const std::size_t end = std::min(path.find(':', start), path.size());
            std::error_code ec;
            for (fs::directory_iterator it(path.substr(start, end - start), ec); !ec && it != fs::directory_iterator();
                 it.increment(ec))
                if (const auto ext = it->path().extension(); ext == ".rtbw" || ext == ".rtbz")
                    require_regular_file(it->path());
            start = end + 1;
        }
        // Must come after the file check above, because this is where the prober gets the
        // directory.
        init_prober(path);
        verify_tables(path);
        max_men_ = detect_syzygy_max_men(path);
        open_ = true;
        log::info("Syzygy tablebases opened: {} (max {} men)", path, max_men_);
    } catch (const std::exception& e) {
        log::warning("Could not open Syzygy tablebases: {}", e.what());
        open_ = false;
    }
}

// Rebuilds the unusable set by hashing each table file in full. Entries are stems, so one bad file
// of a pair rules out the whole material.
void SyzygyTablebase::verify_tables(const std::string& path) {
    const auto started = std::chrono::steady_clock::now();
    unusable_.clear();
    std::map<std::string, std::string> listed;
    std::vector<fs::path> tables;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        // merge keeps an entry already present, so when two lists name the same file the one read
        // first holds.
        if (ext == ".md5") listed.merge(read_md5_list(it->path()));
        if (ext == ".rtbw" || ext == ".rtbz") tables.push_back(it->path());
    }
    std::uintmax_t bytes = 0;
    int unchecked = 0;
    for (const fs::path& table : tables) {
        const std::string name = table.filename().string();
        std::optional<std::string> expected = published_md5(name);
        // The built-in checksum takes precedence; a list in the folder serves only for names it
        // lacks.
        if (const auto found = listed.find(name); !expected && found != listed.end()) expected = found->second;
        if (!expected) {
            ++unchecked;
            unusable_.insert(table.stem().string());
            continue;
        }
        std::string actual;
        try {
            bytes += fs::file_size(table);
            actual = md5_file_hex(table);
        } catch (const std::exception& e) {
            // The error text cannot equal a checksum, so an unreadable file falls into the
            // mismatch branch and its reason appears in the log.
            actual = e.what();
        }
        if (actual != *expected) {
            log::warning(
                "Syzygy table {} fails its checksum (MD5 {}, published {}): positions that need it are "
                "not probed",
                table.string(), actual, *expected);
            unusable_.insert(table.stem().string());
        }
    }
    if (unchecked > 0)
        log::warning(
            "{} Syzygy table files in {} have no published checksum to check them by (put the publisher's "
            "MD5 list beside them as a .md5 file): positions that need them are not probed",
            unchecked, path);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    log::info("Syzygy tables checked: {} files, {:.1f} MB in {:.0f} ms, {} not usable", tables.size(),
              static_cast<double>(bytes) / 1e6, took.count(), unusable_.size());
}

// Looks beyond the position's own table, because a probe may also read the tables of materials
// that captures and promotions lead to.
bool SyzygyTablebase::reaches_unusable_table(const chess::Board& board) const {
    if (unusable_.empty()) return false;
    std::set<std::string> reached;
    reachable_materials(material_of(board, Color::White), material_of(board, Color::Black), reached);
    return std::any_of(reached.begin(), reached.end(), [&](const std::string& name) {
        const auto split = name.find('v');
        // A file may name the sides in the other order, so "KPvKR" is also looked up as "KRvKP".
        const std::string swapped = name.substr(split + 1) + "v" + name.substr(0, split);
        return unusable_.count(name) > 0 || unusable_.count(swapped) > 0;
    });
}

// The prober's memory stays mapped: freeing it and opening again is unsafe
// in its build, and a later open of the same directory reuses it.
void SyzygyTablebase::close() { open_ = false; }

// --- Probing -----------------------------------------------------------------

bool SyzygyTablebase::table_missing(const chess::Board& board) const {
    // TB_LARGEST is the prober's own limit, set when it is initialised.
    if (board.piece_count() > static_cast<int>(TB_LARGEST)) return true;
    const std::string white = material_of(board, Color::White);
    const std::string black = material_of(board, Color::Black);
    const fs::path dir = syzygy_path_;
    return !has_table_files(dir, white + "v" + black) && !has_table_files(dir, black + "v" + white);
}

// Gives the distance from the side to move. Finished games are answered first, as they need no
// table; a missing or unusable table is a status, while castling rights or a failed probe throw.
DtzProbe SyzygyTablebase::probe_dtz(const chess::Board& board) const {
    // The prober reports a mated side oddly (a win at distance 0); the
    // standard value for it is a loss one ply from zeroing.
    if (board.is_checkmate()) return {DtzProbe::Status::Ok, -1};
    if (board.is_stalemate()) return {DtzProbe::Status::Ok, 0};
    if (table_missing(board)) return {DtzProbe::Status::MissingTable, 0};
    // A damaged table file crashes the prober: not read at all.
    if (reaches_unusable_table(board)) return {DtzProbe::Status::MissingTable, 0};
    if (board.castling_rights() != 0)
        throw std::runtime_error(fmt::format("positions with castling rights have no table value: {}", board.fen()));
    const auto ep = board.legal_ep_square();
    unsigned result = TB_RESULT_FAILED;
    {
        // Held for the root probe alone; the material checks above run outside it.
        std::lock_guard lock(prober().mutex);
        // A 0 for the en passant square means none, which is unambiguous because a1 can never be
        // one. The 0 before it says no castling rights, as the check above ensures.
        result =
            tb_probe_root(board.occupied_co(Color::White), board.occupied_co(Color::Black),
                          board.pieces(PieceType::King), board.pieces(PieceType::Queen), board.pieces(PieceType::Rook),
                          board.pieces(PieceType::Bishop), board.pieces(PieceType::Knight),
                          board.pieces(PieceType::Pawn), static_cast<unsigned>(board.halfmove_clock()), 0,
                          ep ? static_cast<unsigned>(chess::index_of(*ep)) : 0u, board.turn() == Color::White, nullptr);
    }
    if (result == TB_RESULT_FAILED) throw std::runtime_error(fmt::format("the prober failed on {}", board.fen()));
    return {DtzProbe::Status::Ok, signed_dtz(result)};
}

// Values each legal move by probing the position after it. A single missing table voids the whole
// list, since the unknown move might be better than the known ones.
std::optional<std::vector<TbMoveRecord>> SyzygyTablebase::tb_move_records(const chess::Board& board) const {
    std::vector<TbMoveRecord> records;
    bool incomplete = false;
    // One copy is pushed and popped throughout, so it keeps the game's history that the repetition
    // count needs.
    chess::Board after = board;
    for (const auto move : board.legal_moves()) {
        after.push(move);
        const DtzProbe probe = probe_dtz(after);
        const bool repeats = probe.status == DtzProbe::Status::Ok && after.repetition_count() >= 3;
        after.pop();
        if (probe.status == DtzProbe::Status::MissingTable) {
            incomplete = true;
            continue;
        }
        // The probe speaks for the opponent, who is then to move, so the sign is flipped: a mating
        // move probes as -1 and is recorded as a win at 1.
        records.push_back({move, -probe.dtz, repeats});
    }
    if (incomplete || records.empty()) return std::nullopt;
    return records;
}

// Returns no move when the tables are closed, a table is missing or there is no legal move.
// Exceptions from probing are logged and end the same way, so the caller can fall back on its own
// choice.
std::optional<chess::Move> SyzygyTablebase::probe_syzygy(const chess::Board& board) const {
    if (!is_open()) return std::nullopt;
    try {
        const auto records = tb_move_records(board);
        if (!records) return std::nullopt;
        const TbMoveRecord& best = best_tb_record(*records);
        if (best.repeats)
            log::warning("Syzygy probe: every TB move causes 3-fold repetition; playing {} (dtz={}) anyway",
                         board.san(best.move), best.dtz);
        else
            log::info("Syzygy probe: {} (dtz={})", board.san(best.move), best.dtz);
        return best.move;
    } catch (const std::exception& e) {
        log::warning("Syzygy probe error: {}", e.what());
        return std::nullopt;
    }
}

}  // namespace ostrimel::engine
