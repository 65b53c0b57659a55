// Pre-training: the compact store of the corpus's games (the same samples
// as the engine's view of each position, the rules of which games are
// trained on, who moves), and a network told who moves that learns each
// player's own preference and resumes to the same weights.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "chess/board.h"
#include "chess/game_identity.h"
#include "chess/pgn.h"
#include "move_model/condition.h"
#include "move_model/game_store.h"
#include "move_model/move_model.h"
#include "move_model/training.h"
#include "support/test_support.h"

namespace ostrimel::move_model {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(Condition, BandsAndErasFromTheTags) {
    // The ratings pin the edges of the bands: 2300 and 2399 share band 3, while 2599 and 2600 fall
    // into 5 and 6. An empty tag, "0" and "?" all mean unrated, not a very low rating.
    const struct {
        const char* elo;
        int band;
    } bands[] = {{"", UNRATED_BAND}, {"0", UNRATED_BAND}, {"?", UNRATED_BAND}, {"2150", 2}, {"2300", 3},
                 {"2399", 3},        {"2451", 4},         {"2599", 5},         {"2600", 6}, {"2785", 7}};
    for (const auto& b : bands) EXPECT_EQ(band_of_rating(b.elo), b.band) << b.elo;
    // A game without the tag at all is treated like one with an empty tag.
    EXPECT_EQ(band_of_rating(std::nullopt), UNRATED_BAND);
    // 1879 and 1880 lie on either side of an edge, eras 1 and 2. Unknown months and days do not
    // matter, but an unknown year gives the unknown era.
    const struct {
        const char* date;
        int era;
    } eras[] = {{"1851.06.01", 1},           {"1879.??.??", 1}, {"1880.01.01", 2}, {"1927.??.??", 3},
                {"1959.??.??", 4},           {"1972.07.11", 5}, {"1999.??.??", 6}, {"2021.??.??", 7},
                {"????.??.??", UNKNOWN_ERA}, {"", UNKNOWN_ERA}};
    for (const auto& e : eras) EXPECT_EQ(era_of_date(e.date), e.era) << e.date;
}

// Builds one game as PGN text. extra_tags has to consist of whole lines, each with its line break,
// because it is pasted in just before the Result tag. The empty line at the end lets several games
// be joined with +.
std::string game_text(const std::string& white, const std::string& black, const std::string& round,
                      const std::string& extra_tags, const std::string& moves) {
    return "[Event \"Test\"]\n[Site \"London\"]\n[Date \"1851.??.??\"]\n[Round \"" + round + "\"]\n[White \"" + white +
           "\"]\n[Black \"" + black + "\"]\n" + extra_tags + "[Result \"*\"]\n\n" + moves + " *\n\n";
}

// The text must hold a readable game, as the result of next() is dereferenced without a test.
chess::PgnGame parse_one(const std::string& text) {
    std::istringstream in(text);
    chess::PgnReader reader(in);
    return *reader.next();
}

// The round tag that makes the game held out (or not), so that the fixture
// holds one of each whatever the hash's values.
std::string round_where(const std::string& white, const std::string& black, const std::string& moves, bool held) {
    // Tries rounds 1, 2, 3 and so on with no upper limit, which ends only because the round tag
    // changes the game's hash. Rounds that would make the game fit-only are passed over, whichever
    // value of held is asked for.
    for (int r = 1;; ++r) {
        const std::string round = std::to_string(r);
        // The hash is taken without extra tags, while the fixture later adds Elo tags to some
        // games with the round found here. The choice holds only as long as those tags do not
        // enter the hash.
        const auto game = parse_one(game_text(white, black, round, "", moves));
        if (chess::is_held_out(chess::game_hash(game), TRAINING_HOLD_OUT) == held &&
            !is_fit_only(chess::game_hash(game)))
            return round;
    }
}

void write_gzip(const fs::path& path, const std::string& text) {
    gzFile out = gzopen(path.c_str(), "wb");
    // ASSERT_NE leaves only this helper, which must return void for it to compile. The fixture's
    // constructor carries on afterwards, with the failure recorded.
    ASSERT_NE(out, nullptr);
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    // Closing writes out what zlib still buffers and the trailer of the stream; without it the
    // file would be incomplete.
    gzclose(out);
}

// The lengths matter to the tests below: this game has 12 plies, the three after it 8 each. The
// expected sample counts and indices are sums of these.
constexpr const char* GAME_A = "1. e4 e5 2. f4 exf4 3. Bc4 Qh4+ 4. Kf1 b5 5. Bxb5 Nf6 6. Nf3 Qh6";
constexpr const char* GAME_B = "1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7";
constexpr const char* GAME_C = "1. e4 c5 2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6";
constexpr const char* GAME_D = "1. c4 e5 2. Nc3 Nf6 3. g3 d5 4. cxd5 Nxd5";

// Two master games and four corpus games. Of these, GAME_A and GAME_B (masters) and GAME_D
// (corpus) are trained on, GAME_C is held out, one is a copy of GAME_A and one can't be played.
struct Fixture {
    TempDir dir;
    GameStoreOptions options;
    std::string corpus_text;
    Fixture() {
        const std::string trained = round_where("Anderssen, Adolf", "Kieseritzky, Lionel", GAME_A, false);
        // GAME_B has the fixed round 1 instead of one found by round_where. That no master game is
        // held out therefore rests on this very game's hash, so a change to its players, round or
        // moves may upset the counts.
        const std::string masters = game_text("Anderssen, Adolf", "Kieseritzky, Lionel", trained, "", GAME_A) +
                                    game_text("Kieseritzky, Lionel", "Anderssen, Adolf", "1", "", GAME_B);
        testing::write_file(dir.path() / "anderssen.pgn", masters);
        const std::string held = round_where("Anderssen, A.", "Staunton, Howard", GAME_C, true);
        corpus_text = game_text("Anderssen, A.", "Staunton, Howard", held, "[WhiteElo \"\"]\n", GAME_C) +
                      // A copy of the masters' game with other tags: one game.
                      game_text("Anderssen, A", "Kieseritzky, L", "9", "", GAME_A) +
                      game_text("Staunton, Howard", "Kieseritzky, Lionel",
                                round_where("Staunton, Howard", "Kieseritzky, Lionel", GAME_D, false),
                                "[WhiteElo \"2615\"]\n[BlackElo \"2290\"]\n", GAME_D) +
                      game_text("Garbage, G", "Noise, N", "1", "", "1. e4 e5 2. Ke3 Qxh9");
        write_gzip(dir.path() / "corpus.pgn.gz", corpus_text);
        options.masters = {dir.path() / "anderssen.pgn"};
        options.corpus = {dir.path() / "corpus.pgn.gz"};
        // Staunton reaches this limit exactly, with GAME_C and GAME_D, so his held-out game has to
        // count towards it as well.
        options.min_identity_games = 2;
    }
};

TEST(GameStore, KeepsEachPositionOnceWithItsHistoryAndTheRulesOfTraining) {
    Fixture f;
    const GameStore store = GameStore::read(f.options);
    const auto& c = store.counts();
    // The counts add up: 6 games read are 1 skipped, 1 duplicate and 4 kept, and the one held out
    // is among the 4.
    EXPECT_EQ(c.games_read, 6);
    EXPECT_EQ(c.skipped, 1) << "the game with an illegal move";
    EXPECT_EQ(c.duplicates, 1) << "the corpus's copy of the masters' game";
    EXPECT_EQ(c.games, 4);
    EXPECT_EQ(c.held_out_games, 1);
    EXPECT_EQ(store.held_out_corpus().size(), 8u) << "every move of the held-out corpus game";
    EXPECT_TRUE(store.held_out_masters().empty());
    // GAME_A, GAME_B and GAME_D, one sample for each ply.
    EXPECT_EQ(store.training().size(), 12u + 8u + 8u);

    // The first training move at ply 5 is 3... Qh4+ with the boards of the
    // game before it: the engine's view of the same board.
    const StoredSamples training(store, store.training());
    chess::Board board;
    for (const char* san : {"e4", "e5", "f4", "exf4", "Bc4"}) board.push_san(san);
    const Sample sample = training.at(5);
    EXPECT_EQ(sample.ply, 5);
    std::vector<float> from_game(INPUT_PLANES * SQUARES), from_store(INPUT_PLANES * SQUARES);
    encode_planes(ModelInput::of(board), from_game);
    encode_planes(sample.input, from_store);
    EXPECT_EQ(from_game, from_store);
    // Checks the move to be predicted as well as the planes: the sample pairs the position before
    // the move with the index of the move played from it.
    EXPECT_EQ(sample.move, *move_index(board.parse_san("Qh4+").move.value(), chess::Color::Black));
    EXPECT_EQ(training.at(0).input.count, 1) << "no history before the first move";
}

TEST(GameStore, KnowsWhoMovesByTheNameRule) {
    Fixture f;
    const GameStore store = GameStore::read(f.options);
    const auto& ids = store.identities();
    ASSERT_EQ(store.master_count(), 1);
    // Index 0 is the entry for no one, so the masters begin at 1 and the other known players come
    // after them.
    EXPECT_EQ(ids[0].key, "none");
    EXPECT_EQ(ids[1].key, "anderssen");
    EXPECT_EQ(ids[1].name, "Anderssen, Adolf");
    // Kieseritzky has three games under two spellings; Staunton two.
    std::vector<std::string> names;
    for (const auto& id : ids) names.push_back(id.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "Kieseritzky, Lionel"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Staunton, Howard"), names.end());

    const StoredSamples training(store, store.training());
    // 1. e4 of the masters' game is Anderssen's; 1... e5 Kieseritzky's.
    EXPECT_EQ(training.at(0).condition.identity, 1);
    // Kieseritzky must be known, yet as a player of his own: neither the master nor no one.
    EXPECT_NE(training.at(1).condition.identity, 1);
    EXPECT_NE(training.at(1).condition.identity, NO_IDENTITY);
    EXPECT_EQ(training.at(0).condition.era, era_of_date("1851"));
    EXPECT_EQ(training.at(0).condition.band, UNRATED_BAND);
    // The corpus game Staunton (2615) - Kieseritzky (2290): bands by mover.
    const Sample staunton = training.at(20), kieseritzky = training.at(21);
    // Samples 0 to 11 are GAME_A and 12 to 19 GAME_B, so 20 and 21 are the first moves of White
    // and Black in GAME_D.
    EXPECT_EQ(staunton.condition.band, band_of_rating("2615"));
    EXPECT_EQ(kieseritzky.condition.band, band_of_rating("2290"));
    EXPECT_EQ(kieseritzky.condition.identity, training.at(1).condition.identity) << "one Kieseritzky";
    // The held-out corpus game's White is the master, under another spelling.
    const StoredSamples held(store, store.held_out_corpus());
    EXPECT_EQ(held.at(0).condition.identity, 1) << "Anderssen, A. is the master";
    // with_identity replaces the identity found from the name, so the same moves can also be asked
    // about without saying who plays.
    EXPECT_EQ(held.with_identity(NO_IDENTITY).at(0).condition.identity, NO_IDENTITY);
}

// The per-master figures are taken on his own moves of his held-out games,
// whichever colour he had, and after the opening plies: the other side's
// moves or a trained game there would flatter or blur his identity.
TEST(GameStore, AMastersHeldOutMovesAreHisOwnWithEitherColour) {
    TempDir dir;
    const std::string as_white = round_where("Anderssen, Adolf", "Dufresne, Jean", GAME_B, true);
    const std::string as_black = round_where("Mayet, Carl", "Anderssen, A.", GAME_C, true);
    const std::string trained = round_where("Anderssen, Adolf", "Mayet, Carl", GAME_D, false);
    // He has White in one held-out game, Black in the other, and a third game that is trained on
    // and must not show up among his held-out moves.
    testing::write_file(dir.path() / "anderssen.pgn",
                        game_text("Anderssen, Adolf", "Dufresne, Jean", as_white, "", GAME_B) +
                            game_text("Mayet, Carl", "Anderssen, A.", as_black, "", GAME_C) +
                            game_text("Anderssen, Adolf", "Mayet, Carl", trained, "", GAME_D));
    GameStoreOptions options;
    options.masters = {dir.path() / "anderssen.pgn"};
    const GameStore store = GameStore::read(options);
    ASSERT_EQ(store.master_count(), 1);
    EXPECT_EQ(store.held_out_masters().size(), 16u) << "every move of both held-out games";

    // Masters are counted from 0 here, but their identities from 1, since identity 0 is no one:
    // master 0 carries identity 1.
    const StoredSamples his(store, store.held_out_of_master(0));
    std::vector<int> plies;
    for (std::size_t i = 0; i < his.size(); ++i) {
        plies.push_back(his.at(i).ply);
        EXPECT_EQ(his.at(i).condition.identity, 1) << "ply " << his.at(i).ply;
    }
    // His plies are 0, 2, 4, 6 with White and 1, 3, 5, 7 with Black, so each number appears once.
    // An opponent's move or one from the trained game would repeat a number. Sorting leaves the
    // order of the samples open.
    std::sort(plies.begin(), plies.end());
    EXPECT_EQ(plies, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << "White's plies of one game, Black's of the other";

    // A sample is kept when its ply is at least the opening length: of plies 0 to 7, a length of 4
    // keeps 4, 5, 6 and 7, and 7 keeps one. A length of 8 leaves an empty set, not an error.
    const struct {
        int opening;
        std::size_t kept;
    } cases[] = {{0, 8}, {4, 4}, {7, 1}, {8, 0}};
    for (const auto& c : cases) {
        const StoredSamples after = his.after_ply(c.opening).with_identity(NO_IDENTITY);
        EXPECT_EQ(after.size(), c.kept) << "after ply " << c.opening;
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_GE(after.at(i).ply, c.opening);
            EXPECT_EQ(after.at(i).condition.identity, NO_IDENTITY);
        }
    }
}

TEST(GameStore, ADamagedCompressedFileIsAnErrorNamingIt) {
    Fixture f;
    std::string bytes = testing::read_file(f.dir.path() / "corpus.pgn.gz");
    // Half of the file still begins as proper gzip data, so its start can be unpacked. The early
    // end has to be an error, or the store would pass for a smaller corpus.
    bytes = bytes.substr(0, bytes.size() / 2);
    testing::write_file(f.dir.path() / "cut.pgn.gz", bytes);
    f.options.corpus = {f.dir.path() / "cut.pgn.gz"};
    try {
        GameStore::read(f.options);
        ADD_FAILURE() << "a cut file was read as whole";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cut.pgn.gz"), std::string::npos) << e.what();
    }
}

// Samples held in memory, so that a test can hand the trainer exactly the positions, moves and
// conditions it wants. The index passed to at() is not checked.
class Samples : public SampleSource {
public:
    std::vector<Sample> samples;
    std::size_t size() const override { return samples.size(); }
    Sample at(std::size_t i) const override { return samples[i]; }
};

// The pawn move furthest to one side, the choice each player always makes.
chess::Move pawn_move(const chess::Board& board, bool leftmost) {
    // Moves from the same file tie, and the strict comparison keeps the first one in the order of
    // legal_moves, so a pawn that can go one or two squares always gives the same choice.
    std::optional<chess::Move> choice;
    for (const auto move : board.legal_moves()) {
        if (board.piece_type_at(move.from()) != chess::PieceType::Pawn) continue;
        const int file = chess::file_of(move.from());
        if (!choice || (leftmost ? file < chess::file_of(choice->from()) : file > chess::file_of(choice->from())))
            choice = move;
    }
    // Without a pawn move both players take the first legal move. That fallback is worked out even
    // when a choice exists, so the position must have at least one legal move.
    return choice.value_or(board.legal_moves()[0]);
}

// Two players in the same positions with opposite habits: told who moves,
// the network predicts each one's own move.
TEST(ConditionedTraining, LearnsEachPlayersOwnMoveAndResumesToTheSameModel) {
    TempDir dir;
    Samples samples;
    std::vector<chess::Board> boards;
    chess::Board board;
    // Each board is stored before the move is made, and only while it has a legal move, as
    // pawn_move requires. The factor 7 varies the moves without chance: at ply 1, with 20 legal
    // moves, it picks index 7.
    for (int ply = 0; ply < 40 && !board.legal_moves().empty(); ++ply) {
        boards.push_back(board);
        const auto legal = board.legal_moves();
        board.push(legal[static_cast<int>((ply * 7) % legal.size())]);
    }
    // Each board gives two samples alike in input, ply, band and era. Only the identity tells them
    // apart, so the network can't get both moves right without using it.
    for (const auto& b : boards)
        for (const int who : {1, 2})
            samples.samples.push_back({ModelInput::of(b),
                                       static_cast<std::uint16_t>(*move_index(pawn_move(b, who == 1), b.turn())), 10,
                                       Condition{who, 3, 5}});
    TrainingOptions options;
    options.shape = {1, 16, 4};
    options.shape.condition = 8;
    // Counts the entry for no one too, so it matches the list of three below. The positions in
    // that list are the identities in the samples: 1 is Lena, who goes left, and 2 is Rob, who
    // goes right.
    options.shape.identities = 3;
    options.shape.bands = BANDS;
    options.shape.eras = ERAS;
    options.identities = {{"none", "no one", 0}, {"lena", "Leftmost, Lena", 40}, {"rob", "Rightmost, Rob", 40}};
    // With both dropouts on, the comparison of bytes at the end also covers their random choices,
    // which a resumed run has to repeat.
    options.identity_dropout = 0.1;
    options.band_era_dropout = 0.1;
    options.batch = 16;
    options.steps = 500;
    options.learning_rate = 0.05;
    options.threads = 1;
    options.checkpoint = dir.path() / "a.checkpoint";
    const Samples none;
    train_model(samples, none, options, dir.path() / "a.model", "test");
    const auto model = MoveModel::load(dir.path() / "a.model");
    ASSERT_TRUE(model.conditioned());
    EXPECT_EQ(model.identity_of("lena"), 1);
    EXPECT_EQ(model.identity_of("Rightmost, R."), 2) << "found by the name rule";
    EXPECT_FALSE(model.identity_of("Nobody, N"));
    // Counts the boards where both answers are right. A network that ignored the identity would
    // give one move for both players and score only where the two habits happen to agree.
    int left_right = 0;
    for (const auto& b : boards) {
        const auto left = model.policy(b, {1, 3, 5}).top();
        const auto right = model.policy(b, {2, 3, 5}).top();
        left_right += left == pawn_move(b, true) && right == pawn_move(b, false);
    }
    // With 40 boards, at least 32 must be right for both players.
    EXPECT_GE(left_right, static_cast<int>(boards.size()) * 8 / 10) << "of " << boards.size();
    // Three identities make 0 to 2 valid, so 3 is the first one out of range.
    EXPECT_THROW(model.policy(board, {3, 0, 0}), std::invalid_argument) << "no such identity";

    // A new checkpoint path makes this run start from nothing, not from the state left by the
    // first run.
    options.checkpoint = dir.path() / "b.checkpoint";
    options.stop_at_step = 230;
    EXPECT_FALSE(train_model(samples, none, options, dir.path() / "b.model", "test").finished);
    // With 0 the run no longer stops early: it picks up the checkpoint from step 230 and goes on
    // to step 500. The check of resumed matters because a run begun afresh could produce the same
    // bytes.
    options.stop_at_step = 0;
    EXPECT_TRUE(train_model(samples, none, options, dir.path() / "b.model", "test").resumed);
    EXPECT_EQ(testing::read_file(dir.path() / "a.model"), testing::read_file(dir.path() / "b.model"));
}

}  // namespace
}  // namespace ostrimel::move_model
