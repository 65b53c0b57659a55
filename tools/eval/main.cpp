// ostrimel_eval: how closely engines play like a player, measured on games
// the personality was not learned from. For every position of the PGN in
// which the player was to move (after the opening plies), each engine is
// asked for a move under the same limit, the way a GUI asks; the report
// gives the top-1 match with the player's move (Wilson 95% interval), the
// same per game phase, and the evaluation given away against a cached
// reference analysis.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "chess/game_identity.h"
#include "chess/pgn.h"
#include "chess/polyglot_book.h"
#include "engine/style_engine.h"
#include "evaluation/engine_command.h"
#include "evaluation/identify.h"
#include "evaluation/match.h"
#include "evaluation/replay.h"
#include "evaluation/results_output.h"
#include "evaluation/runner.h"
#include "evaluation/sampling.h"
#include "knowledge/personality_layout.h"
#include "move_model/move_model.h"
#include "move_model_command.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/output_file.h"
#include "platform/sqlite.h"

namespace {

using namespace ostrimel;
using namespace ostrimel::evaluation;

constexpr const char* ENGINE_HELP =
    "An engine to compare (repeatable): \"[NAME:] PROGRAM [ARG ...] [| OPTION=VALUE]...\". The program is "
    "started without a shell, its arguments split at blanks; the name (a first token ending in ':') labels its "
    "command, else the program's file name does. Example: --engine \"styled: build/ostrimel_uci | Style Weight=60\"";
constexpr const char* OPTION_HELP =
    "A UCI option \"Name=Value\" for the --engine given just before it (repeatable), e.g. "
    "--engine build/ostrimel_uci --option \"Style Weight=60\"";

// The link /proc/self/exe leads to the running program, so an analysis engine lying beside it is
// found whatever the working directory is. The error code overload keeps a failed read from
// throwing; the function then falls through to the fixed path, which is returned without a look at
// whether it exists.
std::filesystem::path default_reference_engine() {
    std::error_code error;
    const auto own = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && std::filesystem::exists(own.parent_path() / "corvath.exe")) return own.parent_path() / "corvath.exe";
    return "/usr/games/stockfish";
}

// Engines with the --option values that follow each, in command-line order.
std::vector<EngineCommand> engines_in_order(const CLI::App& app, const CLI::Option* engine_opt,
                                            const CLI::Option* option_opt) {
    // CLI11 keeps the values of each option in a list of its own, which loses how --engine and
    // --option alternated. The parse order brings that back: each entry in it takes the next value
    // from the list it belongs to.
    std::vector<EngineCommand> commands;
    const auto engine_texts = engine_opt->as<std::vector<std::string>>();
    // When no --option was given, an empty list is used without asking CLI11 to convert an absent
    // value.
    const auto option_texts =
        option_opt->count() ? option_opt->as<std::vector<std::string>>() : std::vector<std::string>{};
    // For "--engine A --option X=1 --engine B --option Y=2" the walk goes engine 0, option 0,
    // engine 1, option 1, so A gets X=1 and B gets Y=2. This holds as long as each use of either
    // option carries exactly one value, which main sets with allow_extra_args(false).
    std::size_t next_engine = 0, next_option = 0;
    for (const CLI::Option* seen : app.parse_order()) {
        if (seen == engine_opt) {
            commands.push_back(parse_engine_command(engine_texts.at(next_engine++)));
        } else if (seen == option_opt) {
            // An option is attached to the last engine seen, so there has to be one. The error
            // type matters: main answers it with exit status 2, as wrong usage.
            if (commands.empty()) throw EngineCommandError("--option must follow the --engine it belongs to");
            commands.back().options.push_back(parse_uci_option(option_texts.at(next_option++)));
        }
    }
    // Comes after the loop, because only then are all the names known that must differ from each
    // other.
    make_names_unique(commands);
    return commands;
}

// Prints progress to stderr at intervals. The mutex keeps lines whole when several threads report
// at once; it also makes the object impossible to copy.
class ProgressPrinter {
public:
    void operator()(const std::string& name, std::size_t done, std::size_t total) {
        // One line per twentieth of the work, with a step of at least 1 so that the modulo below
        // has no zero divisor. With 1000 positions every 50th is printed, with 15 every one; the
        // last position is printed whatever the step.
        const std::size_t step = std::max<std::size_t>(1, total / 20);
        if (done % step != 0 && done != total) return;
        // Taken only once a line is due, so the calls that print nothing do not wait for each
        // other.
        std::lock_guard lock(mutex_);
        fmt::print(stderr, "{}: {}/{} positions\n", name, done, total);
    }

private:
    std::mutex mutex_;
};

// Settings of both the engine measurement and the replay, with the defaults of the former;
// replay_main puts its own over some of them. A 0 in nodes or movetime means that the limit was
// not given, and a 0 in max_positions means no upper bound.
struct Options {
    std::string pgn, player, reference_engine = default_reference_engine().string();
    std::string cache = "ostrimel_eval_cache.sqlite", json = "ostrimel_eval.json", log_file = "ostrimel_eval.log";
    int plies = 10, depth = 16, multipv = 10, workers = 1, max_positions = 0;
    long long nodes = 0, movetime = 0;
};

// The statistics are filled while sampling, before the positions are thinned out. The game counts
// therefore describe the whole PGN even when --max-positions keeps only a part of it.
std::vector<SampledPosition> read_positions(const Options& o, SamplingStats& stats) {
    InputFile file = InputFile::open(o.pgn);
    auto positions = sample_positions(file.stream(), o.player, o.plies, &stats, o.pgn);
    if (o.max_positions > 0) positions = spread_evenly(std::move(positions), static_cast<std::size_t>(o.max_positions));
    return positions;
}

// The results and the log never go over the games or the cache read.
void refuse_inputs_as_outputs(const Options& o, std::vector<std::filesystem::path> inputs) {
    // The inputs common to both measurements are added here, so a caller passes only its own:
    // run() has none, replay_main has the models and databases of its settings. The cache counts
    // as an input since it is read as well as filled.
    inputs.insert(inputs.end(), {o.pgn, o.cache});
    refuse_input_as_output(o.json, inputs);
    refuse_input_as_output(o.log_file, inputs);
}

void write_json(const Options& o, const EvaluationReport& report) {
    write_output_file(o.json, to_json(report).dump(2) + '\n');
}

// The engine measurement from start to end: sample the positions, get the reference analysis, let
// the engines answer, then print and store the report. Returns 1 when there is nothing to measure;
// other failures leave as exceptions, which main turns into an exit status.
int run(const Options& o, std::vector<EngineCommand> engines) {
    // Has to come before the log is opened, since opening it could already change a file that was
    // named as an input by mistake.
    refuse_inputs_as_outputs(o, {});
    log::open_file(o.log_file);
    EvaluationReport report;
    report.player = o.player;
    report.pgn = o.pgn;
    report.skip_plies = o.plies;
    // main lets through exactly one of the two limits, so the one that is not above 0 was not
    // given and stays at its default in the report.
    if (o.movetime > 0)
        report.limit.movetime_ms = o.movetime;
    else
        report.limit.nodes = o.nodes;
    report.sample = read_positions(o, report.sampling);
    // A reference into the report, not a copy: report.sample must not be replaced or resized while
    // the reference analysis and the engines work on it.
    const auto& positions = report.sample;
    report.positions = static_cast<long long>(positions.size());
    fmt::print(stderr, "{} positions of '{}' in {} of {} games\n", positions.size(), o.player,
               report.sampling.games_of_player, report.sampling.games_read);
    // Checked before an engine is started or the cache is opened. The counts printed just above
    // help to tell a misspelt name from games that are too short for the plies left out.
    if (positions.empty()) {
        fmt::print(stderr, "error: no position with '{}' to move after {} plies in '{}'\n", o.player, o.plies, o.pgn);
        return 1;
    }
    // Filled by position: command, depth, lines, processes. The reference engine goes through the
    // same parser as an --engine value, so its text may carry arguments and UCI options too.
    report.reference = {parse_engine_command(o.reference_engine), o.depth, o.multipv, o.workers};
    ProgressPrinter printer;
    // Captures the printer by reference because its mutex cannot be copied, so the printer has to
    // outlive both calls that are given this callback.
    const ProgressCallback progress = [&printer](const std::string& n, std::size_t d, std::size_t t) {
        printer(n, d, t);
    };
    ReferenceCache cache(o.cache);
    const auto reference = compute_reference(positions, report.reference, cache, progress);
    // Positions without a reference analysis are counted for the report but stay in the list that
    // is handed to run_engines.
    for (const auto& analysis : reference) report.reference_missing += analysis ? 0 : 1;
    // From here on the engines live in the report and the parameter must not be used again; the
    // next line runs them from their new place.
    report.engines = std::move(engines);
    report.tallies = run_engines(report.engines, positions, reference, {report.limit, o.workers}, progress);
    // The table alone goes to stdout, while progress, counts and errors go to stderr, so the
    // output can be redirected without them.
    fmt::print("{}", format_table(report));
    write_json(o, report);
    fmt::print(stderr, "JSON written to {}\n", o.json);
    return 0;
}

// How many positions to take and where the results and warnings go: the
// same for both kinds of measurement.
void add_sample_and_output_options(CLI::App& app, Options& o) {
    // The options are bound to the fields of o, which must therefore still exist when the command
    // line is parsed. The help text shows the values the fields have at this moment, so a caller
    // that wants other defaults has to set them before this call.
    app.add_option("--max-positions", o.max_positions, "Use at most N positions, spread evenly over the games (0: all)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--json", o.json, "Where to write the JSON results")->capture_default_str();
    app.add_option("--log", o.log_file, "Log file (warnings about failed positions and bad games)")
        ->capture_default_str();
}

// `ostrimel_eval replay ...`: the decision replayed over stored analyses.
int replay_main(int argc, char** argv) {
    CLI::App app{
        "Replays the move decision of personalities over every position of the player in a PGN, on the analysis "
        "engine's lines stored in a cache at a fixed node count (searched first where missing), beside the "
        "analysis engine's own choices at that count: top-1 match with a 95% interval, per phase, paired "
        "differences, and evaluation given away against the ten lines."};
    Options o;
    // Set before the options are added, because capture_default_str records the current value for
    // the help text. Set later, these values would also overwrite what the user gave.
    o.nodes = 20000;
    o.cache = "ostrimel_replay_cache.db";
    o.json = "ostrimel_replay.json";
    o.log_file = "ostrimel_replay.log";
    std::vector<std::string> setting_texts;
    app.add_option("--pgn", o.pgn, "Games to test on (not those the personalities were learned from)")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--player", o.player, "The player's name, as for the measurement with engines")->required();
    app.add_option("--setting", setting_texts,
                   "What to measure (repeatable, the first is the one the others are paired against): NAME=DIR for "
                   "a personality's data directory, NAME=single-line for the analysis engine's one line, "
                   "NAME=first-line for the first of its ten lines, NAME=model:FILE for a move model alone (its "
                   "likeliest move)")
        ->required();
    app.add_option("--nodes", o.nodes, "Node count of every stored search")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--plies", o.plies, "Opening plies of each game left out")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--cache", o.cache, "The analysis cache (the data builder's format; filled where missing)")
        ->capture_default_str();
    // Here --engine names the engine that fills the cache and lands in reference_engine. In the
    // measurement with engines the same option names the programs to compare.
    app.add_option("--engine", o.reference_engine, "The analysis engine that fills the cache")->capture_default_str();
    app.add_option("--workers,-j", o.workers, "Engine processes filling the cache")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    add_sample_and_output_options(app, o);
    CLI11_PARSE(app, argc, argv);
    try {
        // Parsed before a file is opened or a position is read, so a malformed setting ends the
        // run at once.
        std::vector<ReplaySetting> settings;
        for (const auto& text : setting_texts) settings.push_back(parse_replay_setting(text));
        std::vector<std::filesystem::path> inputs;
        // A setting may leave its model or its data directory empty, and only the paths it has are
        // protected. For a directory it is the database inside that is compared, since an output
        // is a file and would not equal the directory itself.
        for (const auto& setting : settings) {
            if (!setting.model.empty()) inputs.push_back(setting.model);
            if (!setting.data_dir.empty()) inputs.push_back(setting.data_dir / knowledge::layout::DATABASE_FILE);
        }
        refuse_inputs_as_outputs(o, inputs);
        log::open_file(o.log_file);
        EvaluationReport report;
        report.player = o.player;
        report.pgn = o.pgn;
        report.skip_plies = o.plies;
        report.limit.nodes = o.nodes;
        report.sample = read_positions(o, report.sampling);
        report.positions = static_cast<long long>(report.sample.size());
        // The same check as in run(), made before the searches and the networks, which take the
        // time.
        if (report.sample.empty()) {
            fmt::print(stderr, "error: no position with '{}' to move after {} plies in '{}'\n", o.player, o.plies,
                       o.pgn);
            return 1;
        }
        // A replay has no separate reference engine to describe, so report.reference keeps its
        // defaults and this text says what the given-away evaluation is measured against.
        report.reference_text = fmt::format("the ten lines of the analysis engine at {} nodes (the cache)", o.nodes);
        const ReplayOptions options{o.nodes, o.cache, o.reference_engine, o.workers};
        // The network runs after every search is done: all the cores are its
        // (libtorch's own default takes one here, at two thirds the speed).
        move_model::set_compute_threads(static_cast<int>(std::thread::hardware_concurrency()));
        const ReplayResult result = replay(settings, report.sample, options,
                                           [](const std::string& what) { fmt::print(stderr, "replay: {}\n", what); });
        // Each setting enters the report as an engine with nothing but a name, so the table and
        // the JSON work as they do for real engines. The lists go by index: the third setting has
        // its answers in result.answers[2] and its tally in report.tallies[2].
        for (std::size_t s = 0; s < settings.size(); ++s) {
            report.engines.push_back(EngineCommand{settings[s].name, "", {}, {}});
            report.tallies.push_back(score_answers(report.sample, result.answers[s], result.reference));
        }
        fmt::print("{}", format_table(report));
        // Without a decision there is no rate to give, so the line is left out.
        if (result.decisions > 0)
            fmt::print("\n{} decisions in {:.2f} s: {:.0f} positions a second\n", result.decisions,
                       result.decide_seconds, static_cast<double>(result.decisions) / result.decide_seconds);
        write_json(o, report);
        return 0;
    } catch (const std::exception& e) {
        fmt::print(stderr, "error: {}\n", e.what());
        return 1;
    }
}

// The player's games in the file (his held-out ones only with a hold-out),
// each as the positions he moved in with the moves before them.
std::vector<std::vector<PlayerMove>> player_games(const std::string& pgn, const std::string& player, int hold_out) {
    InputFile file = InputFile::open(pgn);
    chess::PgnReader reader(file.stream(), pgn);
    std::vector<std::vector<PlayerMove>> games;
    while (const auto game = reader.next()) {
        const auto side = chess::player_color(*game, player);
        // Games the player did not take part in have no side and are skipped. The hold-out choice
        // goes by a hash of the game and by N, not by the game's place in the file; with hold_out
        // 0 the test is off and every game of his is kept.
        if (!side || (hold_out > 0 && !chess::is_held_out(chess::game_hash(*game), hold_out))) continue;
        chess::Board board;
        // Games that begin from a set-up position start from their FEN. If it cannot be read the
        // whole game is skipped, since its moves would be replayed on the wrong board.
        if (const auto fen = game->starting_fen()) {
            auto parsed = chess::Board::from_fen(*fen);
            if (!parsed) continue;
            board = *parsed.board;
        }
        std::vector<PlayerMove> moves;
        for (const auto& san : game->moves) {
            // A move that cannot be read ends the replay of this game, because the board after it
            // is unknown. The moves collected up to there are still used.
            const auto parsed = board.parse_san(san);
            if (!parsed) break;
            // Recorded before the push, as the move belongs to the position it was chosen in. The
            // opponent's moves are not recorded, but they are pushed like the others to keep the
            // board right.
            if (board.turn() == *side) moves.push_back(PlayerMove::of(board, *parsed.move));
            board.push(*parsed.move);
        }
        // Games without a move of the player are dropped, so they do not count towards the size of
        // a set in identify_main.
        if (!moves.empty()) games.push_back(std::move(moves));
    }
    return games;
}

// `ostrimel_eval identify ...`: which master plays like the player.
int identify_main(int argc, char** argv) {
    CLI::App app{
        "Ranks the shipped personalities (and any personality folder given) by how likely each one's move model "
        "makes the player's moves in his games: one personality a line, most likely first, with its mean "
        "log-probability per move, the log-likelihood of all his moves and its margin over the next."};
    std::string pgn, player, expect;
    std::vector<std::filesystem::path> folders;
    int hold_out = 0, per_set = 0;
    app.add_option("--pgn", pgn, "The player's games")->required()->check(CLI::ExistingFile);
    app.add_option("--player", player, "His name as it stands in the White and Black tags")->required();
    // Without allow_extra_args(false) an option bound to a vector would go on taking the words
    // after it; this way each folder needs its own --personality.
    app.add_option("--personality", folders, "A personality folder to rank too (repeatable)")
        ->check(CLI::ExistingDirectory)
        ->allow_extra_args(false);
    app.add_option("--hold-out", hold_out, "Only the games a hold-out of one in N keeps back (0: every game)")
        ->check(CLI::Range(0, 1000000));
    app.add_option("--games-per-set", per_set,
                   "Rank each run of N games on its own (the last, shorter run left out) instead of all at once")
        ->check(CLI::Range(0, 1000000));
    app.add_option("--expect", expect, "With --games-per-set: count the sets whose first personality is this one");
    CLI11_PARSE(app, argc, argv);
    // No log file is opened by this command, so warnings go to stderr, away from the ranking on
    // stdout.
    log::copy_to_stderr(log::Level::Warning);
    try {
        move_model::set_compute_threads(1);
        auto candidates = shipped_candidates(engine::executable_dir());
        // Folders given by hand are added behind the shipped personalities and ranked on the same
        // terms.
        for (const auto& folder : folders) candidates.push_back(candidate_of(folder, engine::executable_dir()));
        if (candidates.empty()) throw std::runtime_error("no personality with a move model to rank");
        const auto games = player_games(pgn, player, hold_out);
        if (games.empty()) throw std::runtime_error(fmt::format("no game of '{}' in '{}'", player, pgn));
        std::vector<std::vector<PlayerMove>> sets;
        // Without --games-per-set all the games form one set. The size is at least 1, because an
        // empty list of games was turned down above, so the loop below moves forward.
        const std::size_t size = per_set > 0 ? static_cast<std::size_t>(per_set) : games.size();
        // Only full sets are taken. With 25 games and sets of 10 the starts are 0 and 10; at 20
        // the end would be 30, so the last five games are left out. With fewer games than one set
        // needs, nothing is ranked.
        for (std::size_t start = 0; start + size <= games.size(); start += size) {
            std::vector<PlayerMove> set;
            // The moves of a set are joined into one list without borders between the games, so a
            // long game weighs more than a short one.
            for (std::size_t g = start; g < start + size; ++g) set.insert(set.end(), games[g].begin(), games[g].end());
            sets.push_back(std::move(set));
        }
        int right = 0;
        for (std::size_t k = 0; k < sets.size(); ++k) {
            const auto ranked = rank_candidates(candidates, sets[k]);
            if (sets.size() > 1) fmt::print("# set {} of {} games, {} moves\n", k + 1, size, sets[k].size());
            for (std::size_t i = 0; i < ranked.size(); ++i) {
                // The lead over the next in the ranking, in units of log-likelihood: totals of
                // -120.0 and -125.5 give the first a margin of 5.5. The last has none below it and
                // gets 0.0.
                const double margin =
                    i + 1 < ranked.size() ? ranked[i].total_log_prob - ranked[i + 1].total_log_prob : 0.0;
                fmt::print("{} {:.4f} {:.1f} {:.1f}\n", ranked[i].name, ranked[i].mean_log_prob,
                           ranked[i].total_log_prob, margin);
            }
            // The name has to match exactly as it is printed in the ranking. Without --expect the
            // count is not reported.
            if (!ranked.empty() && ranked.front().name == expect) ++right;
        }
        // The summary goes to stderr so that stdout holds only ranking lines. The share is set to
        // 0 when no set was full, which avoids dividing by zero.
        if (!expect.empty())
            fmt::print(stderr, "identify: {} of {} sets of {} games ranked {} first ({:.0f} %)\n", right, sets.size(),
                       size, expect, sets.empty() ? 0.0 : 100.0 * right / static_cast<double>(sets.size()));
        return 0;
    } catch (const std::exception& e) {
        fmt::print(stderr, "error: {}\n", e.what());
        return 1;
    }
}

// The Elo difference grows without bound as a score nears none or all of the points, so infinite
// values get a text of their own. Others are rounded and keep their sign: 34.6 becomes "+35".
std::string elo_text(double elo) {
    if (std::isinf(elo)) return elo > 0 ? "+inf" : "-inf";
    return fmt::format("{:+.0f}", elo);
}

// `ostrimel_eval match ...`: two engines on the clock from book openings.
int match_main(int argc, char** argv) {
    CLI::App app{
        "Plays a match between two engines on the clock or at a node count, each opening from a Polyglot book twice "
        "with colours "
        "swapped; games end by the rules, a flag fall, an illegal move, a dead engine or the ply limit. Prints "
        "the first engine's score and the Elo difference with its 95% interval."};
    std::vector<std::string> engine_texts;
    std::string book_path, tc_text = "5+0.05", pgn_out = "ostrimel_match.pgn", log_file = "ostrimel_match.log";
    int openings = 35, plies = 8;
    std::uint64_t seed = 1;
    MatchOptions options;
    app.add_option(
           "--engine", engine_texts,
           "The two engines, as for the fidelity measurement: \"[NAME:] PROGRAM [ARG ...] [| OPTION=VALUE]...\"")
        ->required()
        ->expected(2);
    std::string openings_pgn;
    auto* book_option =
        app.add_option("--book", book_path, "Polyglot book the openings are drawn from")->check(CLI::ExistingFile);
    app.add_option("--openings-pgn", openings_pgn,
                   "PGN file whose games' first moves are the openings (games neither engine learned from)")
        ->check(CLI::ExistingFile)
        ->excludes(book_option);
    app.add_option("--openings", openings, "Openings, each played twice")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--plies", plies, "Half-moves of each opening")->capture_default_str()->check(CLI::Range(1, 40));
    app.add_option("--seed", seed, "Seed of the opening draw")->capture_default_str();
    long long nodes = 0;
    // The pointer is kept so that --nodes can exclude this option. Only a --tc on the command line
    // conflicts with --nodes; the default text does not.
    auto* tc_option = app.add_option("--tc", tc_text, "Time control: seconds+increment")->capture_default_str();
    app.add_option("--nodes", nodes, "A node count per move (go nodes N) instead of a clock")
        ->check(CLI::PositiveNumber)
        ->excludes(tc_option);
    app.add_option("--time-margin", options.time_margin_ms, "Milliseconds past the clock before a flag falls")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--max-plies", options.max_plies, "A game this long is drawn")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--concurrency,-j", options.concurrency, "Games played at once")
        ->capture_default_str()
        ->check(CLI::Range(1, 16));
    app.add_option("--pgn-out", pgn_out, "Where the games are written")->capture_default_str();
    app.add_option("--log", log_file, "Log file")->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    try {
        refuse_input_as_output(pgn_out, {book_path});
        // The log is also checked against the PGN output, because both are written during the same
        // run.
        refuse_input_as_output(log_file, {book_path, pgn_out});
        log::open_file(log_file);
        // Parsed even with --nodes, when the text is still its valid default. The node count is
        // then set on top, and 0 means that the clock decides.
        options.time_control = parse_time_control(tc_text);
        options.time_control.nodes = nodes;
        const std::string limit_text = nodes > 0 ? fmt::format("{} nodes a move", nodes) : tc_text;
        // The expected(2) on the option guarantees that both indexes exist. The first engine is
        // the one from whose side the score and the Elo difference are given.
        std::vector<EngineCommand> engines = {parse_engine_command(engine_texts[0]),
                                              parse_engine_command(engine_texts[1])};
        make_names_unique(engines);
        // CLI11 already refuses both sources together; this catches the case that neither was
        // given.
        if (book_path.empty() && openings_pgn.empty())
            throw std::invalid_argument("--book or --openings-pgn is needed");
        // Called on the spot, so that lines can be const whichever source fills it. Both sources
        // get the same plies, count and seed.
        const auto lines = [&] {
            if (book_path.empty()) {
                InputFile in = InputFile::open(openings_pgn);
                return pgn_openings(in.stream(), plies, openings, seed);
            }
            return book_openings(chess::PolyglotBook::open(book_path), plies, openings, seed);
        }();
        fmt::print(stderr, "{} openings of {} plies, {} games at {}\n", lines.size(), plies, lines.size() * 2,
                   limit_text);
        // Whole at the end: a match stopped half-way leaves the games of an
        // earlier one as they were.
        OutputFile pgn(pgn_out);
        std::vector<MatchGame> played;
        const auto started = std::chrono::steady_clock::now();
        // Called as games finish, to show the running score and to add the game to the PGN. It
        // changes played and the stream without a lock of its own, so two calls must not overlap.
        const auto games = play_match(engines[0], engines[1], lines, options, [&](const MatchGame& game) {
            played.push_back(game);
            // Counted anew from all the games so far, so the running score follows the same rules
            // as the final one.
            const MatchScore so_far = score_match(played);
            fmt::print(stderr, "game {:3} {} {:7} {:22} | {} +{} ={} -{}: {:.1f}/{}\n", game.number,
                       game.first_white ? "W" : "B", game.pgn_result(), game.reason, engines[0].name, so_far.wins,
                       so_far.draws, so_far.losses, so_far.points, so_far.games);
            pgn.stream() << game.pgn(engines[0].name, engines[1].name, options.time_control);
        });
        pgn.commit();
        const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60.0;
        const MatchScore s = score_match(games);
        fmt::print("{} vs {} at {}, {} games ({:.1f} minutes)\n", engines[0].name, engines[1].name, limit_text, s.games,
                   minutes);
        fmt::print("score {:.1f}/{} ({:.1f}%): +{} ={} -{}\n", s.points, s.games, 100.0 * s.points / s.games, s.wins,
                   s.draws, s.losses);
        fmt::print("Elo difference {} [{}, {}] (95%)\n", elo_text(s.elo), elo_text(s.elo_low), elo_text(s.elo_high));
        // Counts how the games ended; the map lists the reasons in alphabetical order.
        std::map<std::string, int> reasons;
        for (const auto& g : games) ++reasons[g.reason];
        for (const auto& [reason, count] : reasons) fmt::print("  {}: {}\n", reason, count);
        return 0;
    } catch (const std::exception& e) {
        fmt::print(stderr, "error: {}\n", e.what());
        return 1;
    }
}

}  // namespace

// The first argument picks the command before CLI11 sees anything. Each command gets the arguments
// shifted by one, so its own name stands where the program name is expected and is not parsed as
// an option. Any other first argument belongs to the measurement with engines below.
int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "replay") return replay_main(argc - 1, argv + 1);
    if (argc > 1 && std::string_view(argv[1]) == "match") return match_main(argc - 1, argv + 1);
    if (argc > 1 && std::string_view(argv[1]) == "identify") return identify_main(argc - 1, argv + 1);
    if (argc > 1 && std::string_view(argv[1]) == "move-model") return tools::move_model_main(argc - 1, argv + 1);
    CLI::App app{
        "Measures how often engines play the player's own move in the player's games (top-1 match with "
        "a 95% interval, per game phase) and how much evaluation they give away per move against a "
        "cached reference analysis."};
    Options o;
    app.add_option("--pgn", o.pgn, "Games to test on (not those the personality was learned from)")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--player", o.player,
                   "The player's name; matches when each of its words is a word of the White or Black tag, "
                   "ignoring case (\"capablanca\" matches \"Capablanca, Jose Raul\")")
        ->required();
    // Neither this option nor --option is bound to a variable: engines_in_order needs the option
    // objects themselves, to find them again in the parse order and to read their values. TakeAll
    // keeps the value of every repetition.
    auto* engine_opt = app.add_option("--engine")->description(ENGINE_HELP)->required()->take_all();
    engine_opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
    auto* option_opt =
        app.add_option("--option")->description(OPTION_HELP)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    option_opt->allow_extra_args(false);
    app.add_option("--plies", o.plies, "Opening plies of each game left out")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    auto* nodes = app.add_option("--nodes", o.nodes, "Search limit: go nodes N")->check(CLI::PositiveNumber);
    app.add_option("--movetime", o.movetime, "Search limit: go movetime MS")
        ->check(CLI::PositiveNumber)
        ->excludes(nodes);
    app.add_option("--reference-engine", o.reference_engine,
                   "The analysis engine of the reference analysis, as an --engine value")
        ->capture_default_str();
    app.add_option("--reference-depth", o.depth, "Depth of the reference analysis")
        ->capture_default_str()
        ->check(CLI::Range(1, 99));
    app.add_option("--reference-multipv", o.multipv, "MultiPV lines of the reference analysis")
        ->capture_default_str()
        ->check(CLI::Range(1, 500));
    app.add_option("--cache", o.cache,
                   "SQLite file of reference analyses, keyed by FEN and depth only: keep one file per reference engine "
                   "and MultiPV")
        ->capture_default_str();
    app.add_option("--workers", o.workers, "Processes per engine (also for the reference analysis)")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    add_sample_and_output_options(app, o);
    CLI11_PARSE(app, argc, argv);
    // An explicit 0 is refused by the PositiveNumber checks, so two zeros mean that no limit was
    // given. Status 2 marks wrong usage, 1 a run that failed.
    if (o.nodes == 0 && o.movetime == 0) {
        fmt::print(stderr, "error: give a search limit, --nodes N or --movetime MS\n");
        return 2;
    }
    try {
        // Inside the try block, so that a malformed engine text ends with status 2 through the
        // first handler and not as an uncaught exception.
        auto engines = engines_in_order(app, engine_opt, option_opt);
        return run(o, std::move(engines));
    } catch (const EngineCommandError& e) {
        fmt::print(stderr, "error: {}\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        fmt::print(stderr, "error: {}\n", e.what());
        return 1;
    }
}
