// ostrimel_learn --player NAME [options] FILE.pgn...
// ostrimel_learn --shard K/N --player NAME --engine PATH [options] FILE.pgn...
// ostrimel_learn merge-caches -o OUT.db IN.db...
// ostrimel_learn train-model -o BASE.model [options] FILE.pgn...
// ostrimel_learn personalise-model --base BASE.model --player NAME -o OUT.model [options] FILE.pgn...
// ostrimel_learn pretrain-model -o OUT.model --masters MASTER.pgn... --corpus FILE.pgn.gz... [options]
//
// Learns a personality from the player's games and writes the data
// directory the engine loads; with --shard only analyses shard K of N of the
// positions into the cache, whose N parts merge-caches joins. Progress,
// warnings about skipped games and the closing figures go to standard
// error; standard output gets only the one-line outcome of a shard or a merge.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "chess/game_identity.h"
#include "knowledge/personality_layout.h"
#include "learn/cache_merge.h"
#include "learn/engine_analysis.h"
#include "learn/fitting.h"
#include "learn/game_analysis.h"
#include "learn/games.h"
#include "learn/learner.h"
#include "learn/output_folder.h"
#include "learn/shard.h"
#include "model_commands.h"
#include "move_model/corpus.h"
#include "move_model/move_model.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/output_file.h"

namespace {

using namespace ostrimel;
using Clock = std::chrono::steady_clock;

// Times come from the steady clock, so a change of the system's date or time during a long run
// cannot make an elapsed figure jump or turn negative.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The number of games the learning takes, for the progress figures.
int count_player_games(const std::vector<std::filesystem::path>& files, const learn::GameSelection& selection) {
    int count = 0;
    for (const auto& path : files) {
        std::optional<InputFile> file;
        // Just the opening stands inside the try: a file that cannot be opened adds nothing to the
        // total, while an error met later, in reading games, leaves this function and ends the run
        // through the handler in main. The optional lets the opened file outlive the try block.
        try {
            file.emplace(InputFile::open(path));
        } catch (const InputFileError&) {
            continue;  // the learning pass reports it
        }
        // A whole extra read of the files, made so that the progress lines can name a total. The
        // test is the player's name in the tags and the hold-out rule, with no game replayed.
        chess::PgnReader reader(file->stream(), path.string());
        while (auto game = reader.next())
            if (chess::player_color(*game, selection.player) && !selection.holds_out(*game)) ++count;
    }
    return count;
}

// The count returned by the writing is reported after the commit, so the message does not appear
// for a file that failed half way. An exception from the writing skips the commit and travels to
// the handler in main.
void write_held_out(const std::vector<std::filesystem::path>& files, const learn::GameSelection& selection,
                    const std::filesystem::path& path) {
    OutputFile out(path);
    const int games = learn::write_held_out_games(files, selection, out.stream());
    out.commit();
    fmt::print(stderr, "learn: {} held-out games written to {}\n", games, path.string());
}

// Prints how far the learning pass has come, at most about every two seconds, so that thousands of
// short games do not flood standard error. The clock starts with the object, which is therefore
// built just before the pass it measures.
class Progress {
public:
    explicit Progress(int total) : total_(total), start_(Clock::now()) {}

    void game_done(long games, long positions) {
        const double elapsed = seconds_since(start_);
        // The game that reaches the total is reported whatever the time since the last line, so a
        // finished run ends on a full count. As last_ starts at 0, a run shows nothing in its
        // first two seconds unless it finishes within them.
        if (games != total_ && elapsed - last_ < 2.0) return;
        last_ = elapsed;
        // The mean time per game so far, times the games left: 30 of 120 games in 10 s gives 10 /
        // 30 * 90 = 30 s. Before the first game there is no mean, and the guard avoids dividing by
        // zero.
        const double eta = games > 0 ? elapsed / static_cast<double>(games) * static_cast<double>(total_ - games) : 0.0;
        fmt::print(stderr, "learn: {}/{} games, {} positions, {:.0f} s elapsed, ETA {:.0f} s\n", games, total_,
                   positions, elapsed, eta);
    }

private:
    int total_;
    Clock::time_point start_;
    // Seconds after start_ at which the last line was printed, not a time of day.
    double last_ = 0.0;
};

// What an analysis pass found and what its shard kept of it, for the one-line outcome of a shard
// run. Without a shard the two numbers are equal.
struct AnalysisCounts {
    long positions = 0;        // positions the player moved in (games, for in-game analyses)
    long shard_positions = 0;  // those of the shard analysed
};

// Returns a callback that carries its own clock and the time of its last line, so each pass needs
// a fresh one; the estimate would otherwise include the time of the pass before. The two texts are
// kept as pointers and must outlive the callback, which string literals do.
std::function<void(long, long)> report_progress(const char* what, const char* unit) {
    // The lambda is mutable because it updates its own copy of last. Starting that at -10 makes
    // the first call print at once: 0 - (-10) is above the 5 seconds asked between lines.
    return [what, unit, start = Clock::now(), last = -10.0](long done, long total) mutable {
        const double elapsed = seconds_since(start);
        // The closing call, with done equal to total, gets past the time limit so that the last
        // line shows the full count.
        if (done != total && elapsed - last < 5.0) return;
        last = elapsed;
        const double eta = elapsed / static_cast<double>(done) * static_cast<double>(total - done);
        fmt::print(stderr, "analyse {}: {}/{} {}, {:.0f} s elapsed, ETA {:.0f} s\n", what, done, total, unit, elapsed,
                   eta);
    };
}

// The engine's searches of every position the player moved in (of the
// shard's positions only, with a shard), then of his moves that were not
// among the engine's lines; cached results are reused.
AnalysisCounts analyse_games(learn::EngineAnalysis& analysis, const std::vector<std::filesystem::path>& files,
                             const learn::GameSelection& selection, const std::optional<learn::Shard>& shard) {
    AnalysisCounts counts;
    // The order of the two rounds matters: the second hands the analysis to add_jobs, which can
    // then tell from the results of the first whether a played move is among the engine's lines.
    // In the first round it gets a null pointer, as there is nothing to look up yet.
    for (const bool played_moves : {false, true}) {
        std::vector<learn::AnalysisJob> jobs;
        learn::for_each_player_game(files, selection, [&](const learn::GameRecord& g) {
            learn::add_jobs(g, jobs, played_moves ? &analysis : nullptr);
        });
        // Sorting brings equal jobs together, which unique needs to drop them. A position that
        // occurs in fifty games, such as one from a common opening, is then searched and counted
        // once.
        std::sort(jobs.begin(), jobs.end());
        jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
        // Counted after the duplicates are gone but before the shard takes its part, so that this
        // is the N-shard total; shard_positions below is taken after the filter. The second round
        // changes neither figure.
        if (!played_moves) counts.positions = static_cast<long>(jobs.size());
        // The shard is chosen by the position alone, in both rounds. The search of a played move
        // therefore falls to the same shard that searched its position and holds its lines;
        // choosing by position and move would tear the two apart.
        if (shard) std::erase_if(jobs, [&](const learn::AnalysisJob& job) { return !shard->holds(job.fen); });
        if (!played_moves) counts.shard_positions = static_cast<long>(jobs.size());
        analysis.run(jobs, report_progress(played_moves ? "played moves" : "positions", "searches"));
    }
    fmt::print(stderr, "analyse: {} searches from the cache, {} new ({})\n", analysis.cached_jobs(),
               analysis.analysed_jobs(), analysis.budget_key());
    return counts;
}

// The same for a fitted personality: every game of the player searched as
// the engine will search it in play (learn/game_analysis.h), a shard taking
// whole games; then his moves outside those lines, from their positions.
AnalysisCounts analyse_games_in_play(learn::GameAnalysis& lines, learn::EngineAnalysis& played,
                                     const std::vector<std::filesystem::path>& files,
                                     const learn::GameSelection& selection, const std::optional<learn::Shard>& shard) {
    // In this function both counts are of games, not positions, and main words the shard's outcome
    // line to match.
    AnalysisCounts counts;
    std::vector<learn::GameJob> games;
    learn::for_each_player_game(files, selection,
                                [&](const learn::GameRecord& g) { games.push_back(learn::game_job(g)); });
    counts.positions = static_cast<long>(games.size());
    if (shard)
        std::erase_if(games, [&](const learn::GameJob& game) {
            // The shard test takes text, so the game's number is written in hexadecimal, padded
            // with zeros to 16 digits: 255 becomes 00000000000000ff. The format is part of the
            // division into shards: with another one, shards of the same analysis run before and
            // after the change could overlap or leave games out.
            return !shard->holds(fmt::format("{:016x}", learn::game_line(game)));
        });
    counts.shard_positions = static_cast<long>(games.size());
    // This has to finish before the played moves are collected, since add_played_move_jobs looks
    // into these lines to see which moves they lack.
    const learn::GameCounts searched = lines.run(games, report_progress("games", "games"));
    std::vector<learn::AnalysisJob> jobs;
    // The files are walked a second time, over every selected game even with a shard, and no shard
    // filter follows. Which games yield jobs is settled in add_played_move_jobs, from what the
    // lines hold.
    learn::for_each_player_game(files, selection,
                                [&](const learn::GameRecord& g) { learn::add_played_move_jobs(g, lines, jobs); });
    // Different games can ask for the same move in the same position; sorted and made unique, each
    // such search is run once.
    std::sort(jobs.begin(), jobs.end());
    jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
    played.run(jobs, report_progress("played moves", "searches"));
    fmt::print(stderr,
               "analyse: {} games searched ({} positions; {} positions from the cache, {} searched again with other "
               "lines) ({}); played moves: {} searches from the cache, {} new\n",
               searched.games, searched.searches, searched.cached, searched.mismatched, lines.budget_key(),
               played.cached_jobs(), played.analysed_jobs());
    return counts;
}

// Prints one row for each fold, then their sum, then the sum of the nested figures. The gain is
// the difference of two percentages, in points: of 200 positions, 80 matched by the first line and
// 90 by the fitted choice give 40.0 %, 45.0 % and +5.0 points.
void print_fit(const learn::FitReport& report, std::string_view what) {
    // A fold without positions shows 0 instead of the result of 0 / 0.
    const auto percent = [](long n, long of) {
        return of > 0 ? 100.0 * static_cast<double>(n) / static_cast<double>(of) : 0.0;
    };
    // The centipawns given away are a mean over all positions of the row, including those where
    // nothing was lost.
    const auto line = [&](const std::string& name, const learn::FoldFigures& f) {
        fmt::print(stderr,
                   "fit: {:>7} {:6} positions, first line {:5.1f} %, fitted {:5.1f} %, {:+5.1f} points, {:4.1f} cp "
                   "given away\n",
                   name, f.positions, percent(f.first_line, f.positions), percent(f.fitted, f.positions),
                   percent(f.fitted, f.positions) - percent(f.first_line, f.positions),
                   f.positions > 0 ? static_cast<double>(f.loss_cp) / static_cast<double>(f.positions) : 0.0);
    };
    fmt::print(stderr, "fit: {}\n", what);
    for (std::size_t i = 0; i < report.folds.size(); ++i) line(fmt::format("fold {}", i + 1), report.folds[i]);
    line("all", learn::sum(report.folds));
    line("nested", learn::sum(report.nested));
    fmt::print(stderr,
               "fit: penalty {}, loss limit {} cp, book to move {}, style weight {:.2f}, {} positions without lines "
               "(\"nested\": each fold scored by settings and weights chosen without it)\n",
               report.penalty, report.loss_limit_cp, report.model.book_last_fullmove, report.model.style_weight,
               report.skipped);
}

// The move model a fit reads, and what the engine will look for.
struct FitMoveModel {
    std::filesystem::path file;
    std::string kind;  // fitted::MOVE_MODEL_PERSONAL or _BASE
};

// The move model's view of each position.
void add_policies(std::vector<learn::FitPosition>& positions, const move_model::MoveModel& model) {
    std::vector<move_model::ModelInput> inputs;
    inputs.reserve(positions.size());
    // These point into the caller's vector, which holds as long as positions is neither resized
    // nor reordered before the last loop.
    std::vector<learn::FitPosition*> fitted;
    for (auto& position : positions) {
        if (!position.fitted) continue;
        inputs.push_back(position.input);
        fitted.push_back(&position);
    }
    auto policies = model.policies(inputs);
    for (std::size_t i = 0; i < fitted.size(); ++i) fitted[i]->policy = std::move(policies[i]);
}

// Fits the choice to the player's moves on the lines his engine will see:
// without the move model on all his games, and with it on the games no
// move model was trained on (move_model::never_trained_on).
fitted::FittedModel fit_choice(const learn::GameAnalysis& analysis, const std::vector<std::filesystem::path>& files,
                               const learn::GameSelection& selection, const std::optional<FitMoveModel>& move_model,
                               const learn::FitOptions& options) {
    std::vector<learn::FitPosition> positions;
    learn::for_each_player_game(files, selection,
                                [&](const learn::GameRecord& g) { learn::add_fit_positions(g, positions); });
    // An empty result means that the analysis holds no lines for the position, which is different
    // from a position with an empty list of candidates. The lookup refers to the analysis instead
    // of copying it and serves both fits below.
    const learn::LineLookup lookup =
        [&](const learn::FitPosition& position) -> std::optional<std::vector<fitted::CandidateLine>> {
        const learn::EngineLines* lines = analysis.find(position.line);
        if (lines == nullptr) return std::nullopt;
        return learn::candidate_lines(*lines);
    };
    // This fit has to run before the fitted flags and policies are changed further down, because
    // both fits work on the same vector of positions.
    const auto without = learn::fit_decision(positions, lookup, options);
    print_fit(without, fmt::format("without a move model, {} games' positions", "all"));
    if (!move_model) return without.model;

    // The others still count as his moves from other games.
    for (auto& p : positions) p.fitted = move_model::never_trained_on(p.game);
    // Loaded after the first fit, so a run without a move model never comes here, and a file that
    // cannot be loaded ends the run before anything of the personality is written.
    const auto model = move_model::MoveModel::load(move_model->file);
    move_model::set_compute_threads(2);
    add_policies(positions, model);
    // The second fit sees the same positions and lines as the first; what differs is the policies
    // and the narrower set of positions marked as fitted. The two printed tables therefore rest on
    // different numbers of positions.
    auto with = learn::fit_decision(positions, lookup, options);
    print_fit(with, fmt::format("with the {} move model {}, on the positions of games no move model was trained on",
                                move_model->kind, move_model->file.string()));
    // The result is the fit with the move model, and it carries the fit without one inside it, so
    // both sets of weights reach the personality. The kind is recorded, not the path of the file.
    fitted::FittedModel fitted = with.model;
    fitted.move_model = move_model->kind;
    fitted.without_move_model = std::make_shared<fitted::FittedModel>(without.model);
    return fitted;
}

// A personal move model goes into the personality's folder, where the
// engine looks for it.
void keep_personal_model(const FitMoveModel& move_model, const std::filesystem::path& output) {
    // A masters' model is left where it is: it is not part of one player's folder.
    if (move_model.kind != fitted::MOVE_MODEL_PERSONAL) return;
    const auto target = output / knowledge::layout::PERSONAL_MOVE_MODEL_FILE;
    std::error_code ec;
    // The model may already be the very file in the folder, and copying a file onto itself is an
    // error in the standard library. With the error code given, a target that does not exist yet
    // yields false instead of an exception, and the copy goes ahead.
    if (std::filesystem::equivalent(move_model.file, target, ec)) return;
    std::filesystem::copy_file(move_model.file, target, std::filesystem::copy_options::overwrite_existing);
}

// `ostrimel_learn merge-caches -o OUT IN...`: the shards' caches joined.
int merge_main(int argc, char** argv) {
    // Called with the arguments shifted by one, so argv[0] is the word merge-caches and the parser
    // sees just this command's own options.
    CLI::App app{
        "Joins analysis caches (of the shards of one analysis, see --shard) into one, which a learning run then "
        "reads as its --cache. Rows of the same position, move and budget with different lines are counted as "
        "conflicts; the smaller text is kept, whatever the order of the files."};
    std::filesystem::path output;
    std::vector<std::filesystem::path> inputs;
    app.add_option("--output,-o", output, "the merged cache (created when missing, else added to)")->required();
    app.add_option("caches", inputs, "caches to merge")->required()->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);
    try {
        const learn::MergeCounts counts = learn::merge_caches(output, inputs);
        // Conflicts and unreadable rows are warnings: the merge still ends with exit code 0, so a
        // script that must notice them has to read the counts in the outcome line or standard
        // error.
        if (counts.conflicts > 0)
            fmt::print(stderr,
                       "merge-caches: warning: {} rows disagreed with a row of the same position, move and budget "
                       "(different engines behind the caches?); the smaller was kept\n",
                       counts.conflicts);
        if (counts.unreadable > 0)
            fmt::print(stderr, "merge-caches: warning: {} rows held no lines of ours and were left out\n",
                       counts.unreadable);
        // The one line on standard output, printed after the merge has returned; a failed merge
        // prints to standard error alone and returns 1.
        fmt::print("merge-caches: {} rows from {} files into {}: {} added, {} duplicates, {} conflicts\n",
                   counts.rows_read, inputs.size(), output.string(), counts.added, counts.duplicates, counts.conflicts);
    } catch (const std::exception& e) {
        fmt::print(stderr, "merge-caches: {}\n", e.what());
        return 1;
    }
    return 0;
}

// Lets the command line parser reject a malformed shard with its usual usage error. By the
// library's convention an empty string means accepted and any other text is the error message. The
// parsed shard is thrown away here and parsed again in main.
CLI::Validator shard_validator() {
    return CLI::Validator(
        [](const std::string& text) {
            try {
                learn::parse_shard(text);
                return std::string();
            } catch (const std::invalid_argument& e) {
                return std::string(e.what());
            }
        },
        "K/N");
}

}  // namespace

int main(int argc, char** argv) {
    // The subcommands are recognised before the main parser exists, since that one requires
    // --player and would refuse them. The word counts as the first argument only; shifting by one
    // makes it the argv[0] of the command called.
    if (argc > 1 && std::string_view(argv[1]) == "merge-caches") return merge_main(argc - 1, argv + 1);
    if (argc > 1 && std::string_view(argv[1]) == "train-model") return tools::train_model_main(argc - 1, argv + 1);
    if (argc > 1 && std::string_view(argv[1]) == "personalise-model")
        return tools::personalise_model_main(argc - 1, argv + 1);
    if (argc > 1 && std::string_view(argv[1]) == "pretrain-model")
        return tools::pretrain_model_main(argc - 1, argv + 1);
    CLI::App app{"Learns an Ostrimel personality from a player's games"};
    // Exit codes of the learning run: 0 for success, 1 when the run itself fails or finds no game
    // to learn from, 2 for options that do not fit together. Errors of the parser return the code
    // the library gives them.
    learn::LearnOptions options;
    learn::GameSelection selection;
    std::optional<std::filesystem::path> held_out_pgn;
    std::vector<std::filesystem::path> files;
    std::filesystem::path output = "data";
    app.add_option("--player", options.player, "player name, matched case-insensitively in the White and Black tags")
        ->required();
    app.add_option("--hold-out", selection.hold_out_every,
                   "leave out about one game in N, chosen by a hash of its tags and moves (0: none)")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    app.add_option("--held-out-pgn", held_out_pgn, "write the held-out games of the player to this PGN file");
    app.add_option("--leave-out", options.left_out, "a part of the personality not to write (repeatable)")
        ->check(CLI::IsMember(learn::personality_parts()));
    app.add_option("--output,-o", output, "data directory to write")->capture_default_str();
    app.add_option("--player-key", options.player_key, "file name stem of the personality")->capture_default_str();
    app.add_option("--book-plies", options.book_max_ply, "plies of each game in the opening table and book")
        ->check(CLI::Range(0, 400))
        ->capture_default_str();
    app.add_option("--min-rule-count", options.min_rule_count, "player moves a style rule needs")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    app.add_option("--min-link-count", options.themes.min_occurrences, "occurrences a causal link needs")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    learn::EngineOptions engine_options;
    // Set before the option is added, because capture_default_str records the value the variable
    // has at that moment for the help text.
    engine_options.cache = "ostrimel_learn_cache.db";
    std::optional<std::filesystem::path> engine_path;
    app.add_option("--engine", engine_path, "analysis engine; without it the alternatives are all legal moves")
        ->check(CLI::ExistingFile);
    app.add_option("--nodes", engine_options.nodes, "node budget of each search")
        ->check(CLI::Range(1LL, 1000000000LL))
        ->capture_default_str();
    app.add_option("--multipv", engine_options.multipv, "engine lines per position")
        ->check(CLI::Range(1, 50))
        ->capture_default_str();
    app.add_option("--processes,-j", engine_options.processes, "engine processes in parallel")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    app.add_option("--cache", engine_options.cache, "SQLite file of the engine's results")->capture_default_str();
    std::optional<std::string> shard_text;
    app.add_option("--shard", shard_text,
                   "only analyse shard K of N of the positions into the cache, and write no personality (needs "
                   "--engine; join the shards' caches with `ostrimel_learn merge-caches`)")
        ->check(shard_validator());
    bool fit = false;
    app.add_flag("--fit", fit,
                 "fit the choice to the player's moves by cross-validation over his games (needs --engine; "
                 "docs/learning.md)");
    std::optional<int> max_loss_limit;
    app.add_option("--max-loss-limit", max_loss_limit,
                   "with --fit: try loss limits of at most CP only (a stronger, less faithful choice; "
                   "docs/learning.md)")
        ->check(CLI::Range(10, 300));
    // The two models exclude each other in the parser, through excludes below, so the code that
    // picks the move model need not decide between them.
    std::optional<std::filesystem::path> personal_model, masters_model;
    app.add_option("--personal-model", personal_model,
                   "with --fit: also fit on this personal move model's view (copied into the personality's folder)")
        ->check(CLI::ExistingFile);
    app.add_option("--masters-model", masters_model,
                   "with --fit: also fit on the masters' move model's view (the engine reads its own copy, "
                   "models/masters.model beside it)")
        ->check(CLI::ExistingFile)
        ->excludes("--personal-model");
    app.add_option("files", files, "PGN files")->required()->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);

    // These checks concern pairs of options, and each returns before any file is read or written.
    if ((personal_model || masters_model) && !fit) {
        fmt::print(stderr, "learn: a move model is read by --fit only\n");
        return 2;
    }
    if (fit && !engine_path) {
        fmt::print(stderr, "learn: --fit needs --engine\n");
        return 2;
    }
    if (shard_text && !engine_path) {
        fmt::print(stderr, "learn: --shard needs --engine\n");
        return 2;
    }
    // Stands outside the try block: the validator has already accepted this text through the same
    // parse_shard, so it does not throw here.
    const auto shard = shard_text ? std::optional(learn::parse_shard(*shard_text)) : std::nullopt;
    log::copy_to_stderr(log::Level::Info);
    // The selection decides which games every pass reads, so the name has to be copied into it
    // before the first of them.
    selection.player = options.player;
    try {
        const auto start = Clock::now();
        // A shard writes no personality, so the state of the output folder does not matter to it.
        if (!shard) learn::check_output_folder(output);
        // Every file read, against every file written: none may be lost.
        std::vector<std::filesystem::path> inputs = files;
        // The cache is written as well as read, but it counts as an input: results of earlier
        // searches in it would be lost if another output took its place.
        if (engine_path) inputs.push_back(engine_options.cache);
        if (personal_model) inputs.push_back(*personal_model);
        if (masters_model) inputs.push_back(*masters_model);
        if (held_out_pgn) {
            refuse_input_as_output(*held_out_pgn, inputs);
            // Once checked, the held-out file joins the protected ones, so the personality's files
            // below cannot replace what this run has just written.
            inputs.push_back(*held_out_pgn);
        }
        if (!shard)
            for (const auto& name : learn::Learner::replaced_names(options.player_key))
                refuse_input_as_output(output / name, inputs);
        // Comes after all the path checks, which is what keeps it from overwriting an input, and
        // before the analysis, so a shard run writes it too.
        if (held_out_pgn) write_held_out(files, selection, *held_out_pgn);
        std::optional<learn::EngineAnalysis> analysis;
        std::optional<learn::GameAnalysis> in_play;
        if (engine_path) {
            engine_options.engine = *engine_path;
            // A fitted personality learns from the lines it will play on,
            // searched as it will search them.
            if (fit) engine_options.plan = learn::FitOptions{}.plan;
            analysis.emplace(engine_options);
            if (fit) in_play.emplace(engine_options);
            const AnalysisCounts counts = in_play ? analyse_games_in_play(*in_play, *analysis, files, selection, shard)
                                                  : analyse_games(*analysis, files, selection, shard);
            // A shard holds just its part of the lines, so the run stops here, before learning
            // would need the others.
            if (shard) {
                fmt::print("shard {}: {} of {} {} analysed into {} ({}); no personality written\n", shard->text(),
                           counts.shard_positions, counts.positions, in_play ? "games" : "positions",
                           engine_options.cache.string(), in_play ? in_play->budget_key() : analysis->budget_key());
                return 0;
            }
        }
        // The games are counted before the object is built, so its clock does not include that
        // extra read of the files.
        Progress progress(count_player_games(files, selection));
        // The richest source available is used: the lines of whole games for a fit, single
        // searches with an engine, else all legal moves. Both analyses are declared outside the
        // engine block so that they live as long as the learner that uses them.
        const learn::AlternativeSource alternatives = in_play    ? learn::game_alternatives(*in_play, *analysis)
                                                      : analysis ? learn::engine_alternatives(*analysis)
                                                                 : learn::AlternativeSource(learn::legal_alternatives);
        learn::Learner learner(options, alternatives);
        const learn::ReadCounts counts = learn::for_each_player_game(files, selection, [&](const learn::GameRecord& g) {
            learner.add_game(g);
            progress.game_done(learner.games(), learner.positions());
        });
        // Tested before write_personality, so a misspelt name does not replace an existing
        // personality with an empty one.
        if (learner.games() == 0) {
            fmt::print(stderr, "learn: no playable game of \"{}\" in {} games read; nothing written\n", options.player,
                       counts.games_read);
            return 1;
        }
        std::optional<FitMoveModel> move_model;
        if (personal_model) move_model = FitMoveModel{*personal_model, std::string(fitted::MOVE_MODEL_PERSONAL)};
        if (masters_model) move_model = FitMoveModel{*masters_model, std::string(fitted::MOVE_MODEL_BASE)};
        if (fit) {
            // Inside this block the name options means the fit's options and hides the learning
            // options of the same name. With --max-loss-limit 50 the limits above 50 are dropped
            // and 50 itself stays.
            learn::FitOptions options;
            if (max_loss_limit)
                std::erase_if(options.loss_limits_cp, [&](int limit) { return limit > *max_loss_limit; });
            // The fit has to be handed over before write_personality, which writes what the
            // learner holds at that moment.
            learner.set_fitted_decision(fit_choice(*in_play, files, selection, move_model, options).to_json());
        }
        learner.write_personality(output);
        // Follows the writing of the personality because copy_file does not create the folder it
        // copies into.
        if (fit && move_model) keep_personal_model(*move_model, output);
        fmt::print(stderr,
                   "learn: {} games read, {} of {}, {} held out, {} skipped; {} positions learned in {:.1f} s\n",
                   counts.games_read, counts.games_of_player, options.player, counts.games_held_out,
                   counts.games_skipped, learner.positions(), seconds_since(start));
    } catch (const std::exception& e) {
        fmt::print(stderr, "learn: {}\n", e.what());
        return 1;
    }
    return 0;
}
