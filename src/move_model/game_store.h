// The games the common move model pre-trains on, kept compact: the
// corpus's 34 million positions would take 14 GB as input planes and 5 GB
// as TrainingSamples (four boards each). Here each position's board is
// stored once, a move refers to its board, and the history is the boards
// before it in the same game; a batch is encoded from them on the fly.
//
// Which games it learns from, by the rules of read_corpus (corpus.h): one
// copy of each game; never a held-out game (one in `hold_out_every` by
// chess::game_hash, corpus games too: theirs measure the common model);
// never a fit-only game of a fit-only player.
//
// Who moves (condition.h): a master of the masters' files (his file's name
// is his key, as --player names him) and every player of at least
// `min_identity_games` games under the name rule of chess/player_name.h,
// a master's games in the corpus included; the mover's rating band and the
// game's era from its tags.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "move_model/condition.h"
#include "move_model/corpus.h"
#include "move_model/encoding.h"
#include "move_model/training.h"

namespace ostrimel::move_model {

struct GameStoreOptions {
    std::vector<std::filesystem::path> masters;  // one file per master, named after him: tal.pgn
    std::vector<std::filesystem::path> corpus;   // .pgn or .pgn.gz
    int hold_out_every = TRAINING_HOLD_OUT;
    std::vector<std::string> fit_only_players;
    long min_identity_games = 300;
    int threads = 1;  // files read at once
};

class GameStore {
public:
    // Throws std::runtime_error naming the file for one that cannot be
    // opened or whose compressed data is damaged. Games that do not replay
    // are skipped, with one warning per file that counts them.
    static GameStore read(const GameStoreOptions& options,
                          const std::function<void(const std::string&)>& progress = nullptr);

    struct Counts {
        long games_read = 0, games = 0, duplicates = 0, skipped = 0;
        long held_out_games = 0, fit_only_games = 0;
        long positions = 0;  // moves of the distinct games
        double seconds = 0.0;
    };
    const Counts& counts() const { return counts_; }
    // Row 0 is no one; then the masters in the order of their files, then
    // the other players, most games first.
    const std::vector<Identity>& identities() const { return identities_; }
    int master_count() const { return masters_; }

    // A stored move as the trainer sees it.
    Sample at(std::uint32_t move) const;
    std::size_t memory_bytes() const;

    // Moves trained on: every move of every game neither held out nor fit-only.
    const std::vector<std::uint32_t>& training() const { return training_; }
    // Every move of the held-out games of the corpus files.
    const std::vector<std::uint32_t>& held_out_corpus() const { return held_out_corpus_; }
    // Every move of the held-out games of the masters' files.
    const std::vector<std::uint32_t>& held_out_masters() const { return held_out_masters_; }
    // Master m's (identity m + 1) own moves in the held-out games of his
    // file, by the rule --player names him with (chess::player_color).
    const std::vector<std::uint32_t>& held_out_of_master(int m) const {
        return held_out_of_master_[static_cast<std::size_t>(m)];
    }

    struct StoredMove {
        std::uint32_t board = 0;  // the position moved in; the history is the boards before it
        std::uint16_t move = 0;
        std::uint16_t ply = 0;
        std::uint16_t identity = 0;
        std::uint8_t band = 0, era = 0;
    };

private:
    struct Game;
    std::vector<PackedBoard> boards_;
    std::vector<StoredMove> moves_;
    std::vector<std::uint32_t> training_, held_out_corpus_, held_out_masters_;
    std::vector<std::vector<std::uint32_t>> held_out_of_master_;
    std::vector<Identity> identities_;
    int masters_ = 0;
    Counts counts_;
};

// Stored moves as a SampleSource: a list of them (only those after
// `from_ply` when given), each with its own condition, or with the
// identity replaced (no one, for the common model).
class StoredSamples : public SampleSource {
public:
    StoredSamples(const GameStore& store, std::vector<std::uint32_t> moves) : store_(store), moves_(std::move(moves)) {}
    std::size_t size() const override { return moves_.size(); }
    Sample at(std::size_t i) const override {
        Sample s = store_.at(moves_[i]);
        if (identity_) s.condition.identity = *identity_;
        return s;
    }
    // The same moves told another identity.
    StoredSamples with_identity(int identity) const {
        StoredSamples copy(store_, moves_);
        copy.identity_ = identity;
        return copy;
    }
    // Those after the first `plies` of their games.
    StoredSamples after_ply(int plies) const;
    // About `count` of them, every k-th (a fixed measurement for a curve).
    StoredSamples thinned(std::size_t count) const;

private:
    const GameStore& store_;
    std::vector<std::uint32_t> moves_;
    std::optional<int> identity_;
};

}  // namespace ostrimel::move_model
