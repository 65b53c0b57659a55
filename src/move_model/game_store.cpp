/*
 * Turns PGN files into one in-memory store of boards and moves, and hands out training samples
 * from it. Worker threads parse the files into separate shards whose indices count from the
 * shard's own start; the shards are then joined in the given order and their indices shifted to
 * match. Over the joined games run, in this order, the search for copies, the name index, the
 * table of identities and the sorting of moves into training and held-out lists. Those lists hold
 * indices into the stored moves, from which a sample's board history is rebuilt on demand.
 */
#include "move_model/game_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "chess/game_identity.h"
#include "chess/pgn.h"
#include "chess/player_name.h"
#include "platform/gzip_stream.h"
#include "platform/hash.h"
#include "platform/log.h"

namespace ostrimel::move_model {

namespace {

using StoredMove = GameStore::StoredMove;

struct GameRecord {
    std::uint32_t first_move = 0, moves = 0;  // into the file's moves, then the store's
    // `hash` decides whether a game is held out or fit-only; `key` covers only the starting
    // position and the moves, and decides which games are copies of each other.
    std::uint64_t hash = 0, key = 0;
    std::string white, black;
    std::uint8_t white_band = 0, black_band = 0, era = 0;
    // Plies count from 0 whoever begins, so a game set up with Black to move has Black on the even
    // plies. Without this flag the mover could not be told from the ply.
    bool white_first = true;
    // In a master's file: the sides --player with his name finds.
    bool master_white = false, master_black = false;
    // Only half of the rule: the game becomes fit-only when its hash is chosen as well.
    bool fit_only_player = false;
};

// What one file yields. One worker fills it alone, so it needs no lock, and its indices mean
// nothing outside it until the join adds the offsets.
struct FileShard {
    // A game of n moves adds n + 1 boards, the last being the final position, which no move refers
    // to.
    std::vector<PackedBoard> boards;
    std::vector<StoredMove> moves;
    std::vector<GameRecord> games;
    long games_read = 0, skipped = 0;
};

bool names_any(const chess::PgnGame& game, const std::vector<std::string>& players) {
    return std::any_of(players.begin(), players.end(), [&](const std::string& p) {
        return chess::names_player(game.tag("White").value_or(""), p) ||
               chess::names_player(game.tag("Black").value_or(""), p);
    });
}

// The game's boards and moves appended to the shard; false (and nothing
// appended) for a game that does not replay.
bool replay(const chess::PgnGame& game, FileShard& shard, GameRecord& record) {
    chess::Board board;
    // Without a starting FEN the board stays as constructed; a FEN that does not parse rejects the
    // game before anything is appended.
    if (const auto fen = game.starting_fen()) {
        auto parsed = chess::Board::from_fen(*fen);
        if (!parsed) return false;
        board = *parsed.board;
    }
    // The sizes to fall back to when a later move fails, so that no half-replayed game stays in
    // the shard.
    const std::size_t boards_before = shard.boards.size(), moves_before = shard.moves.size();
    // Names, dates and results play no part in the key, so copies with differently spelled players
    // still match, while the same moves from another starting position do not.
    FieldHash key;
    key.add(board.fen());
    record.white_first = board.turn() == chess::Color::White;
    shard.boards.push_back(PackedBoard::pack(board));
    for (std::size_t ply = 0; ply < game.moves.size(); ++ply) {
        const chess::MoveParse parsed = board.parse_san(game.moves[ply]);
        // A move that parses but has no index drops the whole game, just like one that does not
        // parse. The index depends on the side to move, so it is taken before the move is played.
        const auto index = parsed ? move_index(*parsed.move, board.turn()) : std::nullopt;
        if (!index) {
            shard.boards.resize(boards_before);
            shard.moves.resize(moves_before);
            return false;
        }
        const bool white = board.turn() == chess::Color::White;
        StoredMove m;
        // The position moved in is the board pushed last. After a first game of 3 moves, which
        // took boards 0 to 3, the next game's first move refers to board 4.
        m.board = static_cast<std::uint32_t>(shard.boards.size() - 1);
        m.move = static_cast<std::uint16_t>(*index);
        m.ply = static_cast<std::uint16_t>(std::min<std::size_t>(ply, UINT16_MAX));
        m.band = white ? record.white_band : record.black_band;
        m.era = record.era;
        shard.moves.push_back(m);
        // The notation and the mover's band are taken before `push`, which changes the board and
        // the side to move.
        key.add(parsed.move->uci());
        board.push(*parsed.move);
        shard.boards.push_back(PackedBoard::pack(board));
    }
    record.first_move = static_cast<std::uint32_t>(moves_before);
    record.moves = static_cast<std::uint32_t>(shard.moves.size() - moves_before);
    record.key = key.value();
    return true;
}

FileShard read_file(const std::filesystem::path& path, const std::optional<std::string>& master,
                    const std::vector<std::string>& fit_only_players) {
    FileShard shard;
    GzipInput in(path);
    chess::PgnReader reader(in);
    std::string first_skipped;
    while (const auto game = reader.next()) {
        ++shard.games_read;
        GameRecord record;
        record.white = game->tag("White").value_or("");
        record.black = game->tag("Black").value_or("");
        // Bands and era must be set before `replay`, which copies them into each stored move.
        record.white_band = static_cast<std::uint8_t>(band_of_rating(game->tag("WhiteElo")));
        record.black_band = static_cast<std::uint8_t>(band_of_rating(game->tag("BlackElo")));
        record.era = static_cast<std::uint8_t>(era_of_date(game->tag("Date")));
        record.hash = chess::game_hash(*game);
        if (master) {
            const auto side = chess::player_color(*game, *master);
            record.master_white = side == chess::Color::White;
            record.master_black = side == chess::Color::Black;
        }
        record.fit_only_player = names_any(*game, fit_only_players);
        if (!replay(*game, shard, record)) {
            // Only the first skipped game is named in the warning; the record is still whole here,
            // as it is moved away only on success.
            if (shard.skipped++ == 0) first_skipped = record.white + " - " + record.black;
            continue;
        }
        shard.games.push_back(std::move(record));
    }
    // Asked after the loop, so a damaged file fails as a whole: the games already read from it go
    // with the shard instead of entering the store as if the file had ended there.
    if (!in.error().empty())
        throw std::runtime_error(fmt::format("{}: damaged compressed data after {} games ({})", path.string(),
                                             shard.games_read, in.error()));
    if (shard.skipped > 0)
        log::warning("{}: {} games do not replay and are skipped (the first: {})", path.string(), shard.skipped,
                     first_skipped);
    // The shards wait in memory together until the join, so spare capacity left by growth would
    // add up over the files.
    shard.boards.shrink_to_fit();
    shard.moves.shrink_to_fit();
    return shard;
}

std::string identity_key(const chess::PlayerIndex::Player& player) {
    return player.profile.surname + ", " + player.profile.given;
}

}  // namespace

// A game after the join. `file` is the position in the list of files, and a value below the number
// of masters means a master's file. `held_out` and `fit_only` are gathered on the first copy only;
// later copies carry just `duplicate`.
struct GameStore::Game {
    GameRecord record;
    int file = 0;
    bool duplicate = false, held_out = false, fit_only = false;
};

GameStore GameStore::read(const GameStoreOptions& options, const std::function<void(const std::string&)>& progress) {
    const auto start = std::chrono::steady_clock::now();
    const auto say = [&](const std::string& line) {
        if (progress) progress(line);
    };
    // Masters come first, which gives two things: a file index below `master_count` marks a
    // master's file, and of a game found in both a master's file and the corpus the master's copy
    // is the first and is kept.
    std::vector<std::filesystem::path> files = options.masters;
    files.insert(files.end(), options.corpus.begin(), options.corpus.end());
    const auto master_count = static_cast<int>(options.masters.size());

    // Files are read at once on `threads`, the largest first, and joined in
    // their given order, so that the store does not depend on the threads.
    std::vector<std::optional<FileShard>> shards(files.size());
    // An exception that left a thread's function would end the program, so each is kept in its
    // file's slot and thrown again after the join.
    std::vector<std::exception_ptr> errors(files.size());
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) order[i] = i;
    // A large file begun last would keep one thread busy while the others wait. A file whose size
    // cannot be read counts as the largest, since the call then returns the greatest value of its
    // type.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        std::error_code ec;
        return std::filesystem::file_size(files[a], ec) > std::filesystem::file_size(files[b], ec);
    });
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The atomic counter gives each file to exactly one worker, and workers write only to
        // their own file's slots, so the vectors need no lock.
        for (std::size_t k; (k = next++) < order.size();) {
            const std::size_t i = order[k];
            try {
                const std::optional<std::string> master =
                    static_cast<int>(i) < master_count ? std::optional(files[i].stem().string()) : std::nullopt;
                shards[i] = read_file(files[i], master, options.fit_only_players);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> workers;
    // At least one worker runs, even when `threads` is 0 or negative.
    for (int t = 0; t < std::max(1, options.threads); ++t) workers.emplace_back(work);
    for (auto& w : workers) w.join();
    // The first error in file order is thrown, not the first in time, so the message does not
    // depend on the threads either.
    for (const auto& e : errors)
        if (e) std::rethrow_exception(e);

    GameStore store;
    std::size_t total_boards = 0, total_moves = 0;
    for (const auto& s : shards) {
        total_boards += s->boards.size();
        total_moves += s->moves.size();
    }
    // Board references are 32 bits wide. The check covers the move indices too, because each game
    // has one more board than it has moves.
    if (total_boards > UINT32_MAX) throw std::runtime_error("more than 4 billion positions");
    store.boards_.reserve(total_boards);
    store.moves_.reserve(total_moves);
    std::vector<Game> games;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        FileShard& shard = *shards[i];
        const auto board_offset = static_cast<std::uint32_t>(store.boards_.size());
        const auto move_offset = static_cast<std::uint32_t>(store.moves_.size());
        store.boards_.insert(store.boards_.end(), shard.boards.begin(), shard.boards.end());
        for (StoredMove m : shard.moves) {
            // With 1000 boards already in the store, the shard's board 4 becomes 1004.
            m.board += board_offset;
            store.moves_.push_back(m);
        }
        for (GameRecord& record : shard.games) {
            record.first_move += move_offset;
            games.push_back({std::move(record), static_cast<int>(i)});
        }
        store.counts_.games_read += shard.games_read;
        store.counts_.skipped += shard.skipped;
        // Freed as soon as it is copied, so that the shards and the full store are not both held
        // to the end.
        shards[i].reset();
    }

    // One copy of each game; a copy held out or fit-only makes the game so.
    std::unordered_map<std::uint64_t, std::size_t> first_copy;
    first_copy.reserve(games.size());
    for (std::size_t g = 0; g < games.size(); ++g) {
        Game& game = games[g];
        // `try_emplace` leaves an existing entry alone, so the map keeps the earliest copy; for a
        // first copy, `first` and `game` are the same object.
        const auto [at, inserted] = first_copy.try_emplace(game.record.key, g);
        Game& first = games[at->second];
        if (!inserted) {
            game.duplicate = true;
            ++store.counts_.duplicates;
        }
        // Each copy is tested with its own hash, and the result is added to the first copy. All
        // copies must have passed here before the last loop reads the flags.
        first.held_out |= chess::is_held_out(game.record.hash, options.hold_out_every);
        first.fit_only |= is_fit_only(game.record.hash) && game.record.fit_only_player;
    }

    // Players: the name rule over the distinct games' names.
    chess::PlayerIndex index;
    // Copies are left out so that a player's number of games, compared with `min_identity_games`
    // below, counts distinct games.
    for (const Game& game : games) {
        if (game.duplicate) continue;
        index.add(game.record.white);
        index.add(game.record.black);
    }
    index.build();
    const auto& players = index.players();
    // Each master is the player his file's --player sides are most often.
    std::vector<std::map<int, long>> master_votes(static_cast<std::size_t>(master_count));
    for (const Game& game : games) {
        if (game.file >= master_count || game.duplicate) continue;
        auto& votes = master_votes[static_cast<std::size_t>(game.file)];
        if (game.record.master_white)
            if (const auto p = index.player_of(game.record.white)) ++votes[*p];
        if (game.record.master_black)
            if (const auto p = index.player_of(game.record.black)) ++votes[*p];
    }
    // From a player's number in the index to his row in `identities_`; players without a row are
    // absent.
    std::unordered_map<int, int> identity_of_player;
    // This row must be pushed first: it puts master m at row m + 1, which the code below and the
    // callers count on.
    store.identities_.push_back({"none", "no one (the common model)", 0});
    for (int m = 0; m < master_count; ++m) {
        const auto& votes = master_votes[static_cast<std::size_t>(m)];
        // The map is ordered and the first maximum is taken, so of players with equal votes the
        // one with the lowest number wins, the same on each run.
        const auto best = std::max_element(votes.begin(), votes.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        Identity identity{files[static_cast<std::size_t>(m)].stem().string(), "", 0};
        // A master without votes still gets his row, with an empty name, or the rows would no
        // longer match the files. If two files lead to the same player, `try_emplace` leaves him
        // with the first file's row.
        if (best != votes.end()) {
            identity.name = players[static_cast<std::size_t>(best->first)].name;
            identity_of_player.try_emplace(best->first, m + 1);
        }
        store.identities_.push_back(std::move(identity));
    }
    std::vector<int> others;
    for (int p = 0; p < static_cast<int>(players.size()); ++p)
        if (!identity_of_player.count(p) && players[static_cast<std::size_t>(p)].games >= options.min_identity_games)
            others.push_back(p);
    // The name breaks ties between equal numbers of games, which keeps the row numbers from
    // depending on the sort.
    std::sort(others.begin(), others.end(), [&](int a, int b) {
        const auto& pa = players[static_cast<std::size_t>(a)];
        const auto& pb = players[static_cast<std::size_t>(b)];
        return pa.games != pb.games ? pa.games > pb.games : pa.name < pb.name;
    });
    // Counts the uses of each key, beginning with those already in the table. The second player
    // with the key "A, B" finds a count of 1 and becomes "A, B #2".
    std::unordered_map<std::string, int> keys;
    for (const auto& identity : store.identities_) keys[identity.key] = 1;
    for (const int p : others) {
        const auto& player = players[static_cast<std::size_t>(p)];
        std::string key = identity_key(player);
        if (const int n = keys[key]++; n > 0) key += fmt::format(" #{}", n + 1);
        identity_of_player[p] = static_cast<int>(store.identities_.size());
        store.identities_.push_back({key, player.name, 0});
    }
    // A stored move keeps its identity in 16 bits.
    if (store.identities_.size() > UINT16_MAX) throw std::runtime_error("more than 65,535 identities");
    store.masters_ = master_count;

    // Every move with its mover's identity, into the sets.
    store.held_out_of_master_.resize(static_cast<std::size_t>(master_count));
    // A player the index does place, but who has no row, is no one even in a master's file; the
    // `master_side` rule is only for names the index cannot place.
    const auto identity_of_name = [&](const std::string& name, bool master_side, int file) {
        const auto p = index.player_of(name);
        if (p) {
            if (const auto found = identity_of_player.find(*p); found != identity_of_player.end()) return found->second;
            return static_cast<int>(NO_IDENTITY);
        }
        // A spelling the rule cannot place ("Lasker, E"), found by --player
        // in a master's own file, is his.
        return master_side && file < master_count ? file + 1 : static_cast<int>(NO_IDENTITY);
    };
    for (const Game& game : games) {
        if (game.duplicate) continue;
        const Game& flags = games[first_copy.at(game.record.key)];
        ++store.counts_.games;
        store.counts_.positions += game.record.moves;
        const int white = identity_of_name(game.record.white, game.record.master_white, game.file);
        const int black = identity_of_name(game.record.black, game.record.master_black, game.file);
        // Sides without an identity are counted on row 0, twice if neither has one; that sum is
        // cleared after the loop.
        for (const int id : {white, black}) store.identities_[static_cast<std::size_t>(id)].games++;
        const bool master_file = game.file < master_count;
        // Held out takes precedence when both flags are set, so a game is counted under one
        // heading only.
        if (flags.held_out) {
            ++store.counts_.held_out_games;
        } else if (flags.fit_only) {
            ++store.counts_.fit_only_games;
        }
        for (std::uint32_t k = 0; k < game.record.moves; ++k) {
            const std::uint32_t i = game.record.first_move + k;
            StoredMove& m = store.moves_[i];
            // With Black to begin, ply 0 gives true == false, so Black moves; ply 1 gives false ==
            // false, so White does.
            const bool white_moves = (m.ply % 2 == 0) == game.record.white_first;
            m.identity = static_cast<std::uint16_t>(white_moves ? white : black);
            if (flags.held_out) {
                (master_file ? store.held_out_masters_ : store.held_out_corpus_).push_back(i);
                // Only the master's own moves go here; his opponent's replies are in
                // `held_out_masters_` alone.
                if (master_file && (white_moves ? game.record.master_white : game.record.master_black))
                    store.held_out_of_master_[static_cast<std::size_t>(game.file)].push_back(i);
            } else if (!flags.fit_only) {
                // Moves of fit-only games enter no list, though they count as positions and
                // towards their players' games.
                store.training_.push_back(i);
            }
        }
    }
    store.identities_[0].games = 0;
    store.counts_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    say(fmt::format(
        "{} games read in {:.0f} s, {} distinct ({} further copies, {} skipped); {} held out, {} fit-only; "
        "{} positions, {} to train on; {} identities ({} masters); {} MB",
        store.counts_.games_read, store.counts_.seconds, store.counts_.games, store.counts_.duplicates,
        store.counts_.skipped, store.counts_.held_out_games, store.counts_.fit_only_games, store.counts_.positions,
        store.training_.size(), store.identities_.size() - 1, master_count, store.memory_bytes() >> 20));
    return store;
}

// Takes an index into `moves_`, as the lists hold them, and does not check its range.
Sample GameStore::at(std::uint32_t move) const {
    const StoredMove& m = moves_[move];
    Sample s;
    // Boards of a game lie next to each other, so stepping back at most `ply` places stays inside
    // the game. At ply 2 with board 102, and a HISTORY of 3 or more, the boards are 102, 101 and
    // 100, newest first.
    const int history = std::min<int>(m.ply + 1, HISTORY);
    for (int k = 0; k < history; ++k)
        s.input.boards[static_cast<std::size_t>(k)] = boards_[m.board - static_cast<std::uint32_t>(k)];
    s.input.count = static_cast<std::uint8_t>(history);
    s.move = m.move;
    s.ply = m.ply;
    s.condition = {m.identity, m.band, m.era};
    return s;
}

// Counts capacity rather than size, since that is what is allocated; the identity table and its
// strings are left out.
std::size_t GameStore::memory_bytes() const {
    std::size_t bytes =
        boards_.capacity() * sizeof(PackedBoard) + moves_.capacity() * sizeof(StoredMove) +
        (training_.capacity() + held_out_corpus_.capacity() + held_out_masters_.capacity()) * sizeof(std::uint32_t);
    for (const auto& v : held_out_of_master_) bytes += v.capacity() * sizeof(std::uint32_t);
    return bytes;
}

// Plies count from 0, so `plies` = 10 drops ten moves of a game and keeps those from ply 10 on, in
// their order.
StoredSamples StoredSamples::after_ply(int plies) const {
    std::vector<std::uint32_t> kept;
    for (const std::uint32_t m : moves_)
        if (store_.at(m).ply >= plies) kept.push_back(m);
    StoredSamples out(store_, std::move(kept));
    // The constructor takes only the store and the list, so a replaced identity has to be carried
    // over by hand.
    out.identity_ = identity_;
    return out;
}

StoredSamples StoredSamples::thinned(std::size_t count) const {
    // The division rounds up, so no more than `count` moves remain for a positive `count`: 1000
    // moves thinned to 300 give 1299 / 300 = 4, and every fourth move makes 250. The inner maximum
    // prevents a division by zero.
    const std::size_t step = std::max<std::size_t>(1, (moves_.size() + count - 1) / std::max<std::size_t>(1, count));
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < moves_.size(); i += step) kept.push_back(moves_[i]);
    StoredSamples out(store_, std::move(kept));
    out.identity_ = identity_;
    return out;
}

}  // namespace ostrimel::move_model
