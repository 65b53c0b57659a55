// ostrimel_report --player NAME --personality DIR --cache FILE [options] FILE.pgn...
//
// Writes one self-contained HTML page about a personality: where the player
// puts his pieces and which moves he prefers against the analysis engine's
// first choice, his openings, the evaluation he gives away, the fitted
// choice and, from a replay's JSON, its held-out fidelity. Reads the data
// builder's analysis cache and never searches or writes it. Warnings and the
// closing figures go to standard error.

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "engine/style_engine.h"
#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"
#include "move_model/errors.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/output_file.h"
#include "report/model_view.h"
#include "report/page.h"
#include "report/study.h"

namespace {

using namespace ostrimel;
namespace fs = std::filesystem;

// An empty replay or masters_model path means the option was not given: the page then has no
// fidelity table, or the model beside the program is used. The numbers set here are also the
// defaults that the help shows.
struct Options {
    std::string player, title;
    fs::path personality, cache, output, replay, masters_model;
    std::vector<fs::path> pgn_files;
    long long nodes = 20000;
    int multipv = 10;
    int hold_out = 0;
};

// A failure of the inputs, said to the user as it stands.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns a read failure into an InputError, which main reports with exit code 2. The second
// argument is only the wording for the message, such as "replay JSON".
std::string read_text(const fs::path& path, std::string_view what) {
    try {
        return read_input_file(path);
    } catch (const InputFileError& e) {
        throw InputError(fmt::format("cannot read the {} '{}': {}", what, path.string(), e.reason()));
    }
}

// The fitted choice, or why there is none.
std::optional<fitted::FittedModel> read_model(const fs::path& dir, std::string& note) {
    // Checked before the database is opened, so that a folder without a personality gets a message
    // of its own, apart from a file that is there but cannot be used.
    const fs::path db_path = dir / knowledge::layout::DATABASE_FILE;
    try {
        require_regular_file(db_path);
    } catch (const InputFileError& e) {
        if (e.missing())
            throw InputError(
                fmt::format("no personality in '{}' (no {})", dir.string(), knowledge::layout::DATABASE_FILE));
        throw InputError(fmt::format("no personality in '{}': {}", dir.string(), e.what()));
    }
    try {
        const Database db = knowledge::open_personality_database(db_path);
        const auto text = knowledge::read_config_text(db, knowledge::layout::doc::FITTED_DECISION);
        // A personality without a fitted choice is a normal case, not an error: the note explains
        // it on the page, and the empty result makes run() fall back to a plain search plan.
        if (!text) {
            note =
                "This personality has no fitted choice (it was learned without --fit): it chooses the hand-set "
                "way, and its analyses are one search of the lines.";
            return std::nullopt;
        }
        return fitted::FittedModel::from_json(*text);
    } catch (const std::invalid_argument& e) {
        // An invalid_argument is reported as a fitted choice that does not parse, a DatabaseError
        // as trouble with the database itself. Both become InputErrors, so the user sees which
        // part failed.
        throw InputError(fmt::format("the fitted choice of '{}' cannot be read: {}", dir.string(), e.what()));
    } catch (const DatabaseError& e) {
        throw InputError(fmt::format("the personality database '{}' cannot be read: {}", db_path.string(), e.what()));
    }
}

// A file's name as the page shows it: the last part of the path alone, so
// that the page reads the same wherever the inputs lie.
std::string shown_name(const fs::path& path) {
    // A folder given with a closing slash has an empty filename: "data/tal/" is first cut to
    // "data/tal", then shown as "tal".
    fs::path name = path.lexically_normal();
    if (name.filename().empty()) name = name.parent_path();
    return name.filename().string();
}

// Raises the first letter and each letter after a space or a hyphen, and leaves the rest as typed:
// "an-other player" becomes "An-Other Player".
std::string default_title(std::string_view player) {
    std::string title(player);
    bool start = true;
    for (char& c : title) {
        // toupper is undefined for negative values other than EOF, which a plain char can hold for
        // bytes beyond ASCII; hence the cast.
        if (start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        start = c == ' ' || c == '-';
    }
    return title;
}

// The two gaps are different: a move without lines is left out of the study, while one of unknown
// loss is missing only from the evaluation given away. Each is mentioned only when it occurs.
void say_coverage(const report::Coverage& c) {
    fmt::print(stderr, "report: {} games studied ({} read, {} held out, {} skipped), {} of his moves\n",
               c.games_studied(), c.games.games_read, c.games.games_held_out, c.games.games_skipped, c.positions);
    if (c.without_lines > 0)
        fmt::print(stderr, "report: {} of his {} moves have no analysis in the cache under \"{}\": left out\n",
                   c.without_lines, c.positions, c.budget_key);
    if (c.loss_unknown > 0)
        fmt::print(stderr,
                   "report: {} of his moves outside the engine's lines have no search of their own: not in the "
                   "evaluation given away\n",
                   c.loss_unknown);
}

// His moves against the masters' move model (and his personal one, from the
// personality's folder), or why there is no such comparison.
void read_model_view(const Options& o, report::PageInput& page) {
    const fs::path masters = o.masters_model.empty()
                                 ? engine::executable_dir() / knowledge::layout::MASTERS_MOVE_MODEL_FILE
                                 : o.masters_model;
    // With an error code, exists() does not throw: a path that cannot be examined counts as
    // missing and gives the note instead of ending the report.
    std::error_code ec;
    if (!fs::exists(masters, ec)) {
        page.model_view_note = fmt::format("No masters' move model at {}.", shown_name(masters));
        return;
    }
    // The personal model is optional. Without one the comparison is made against the masters'
    // model alone.
    std::optional<fs::path> personal = o.personality / knowledge::layout::PERSONAL_MOVE_MODEL_FILE;
    if (!fs::exists(*personal, ec)) personal.reset();
    try {
        // Uses the same files, player and hold-out as the main study, so both parts of the page
        // speak of the same selection of games.
        page.model_view = report::study_model_view(o.pgn_files, {o.player, o.hold_out}, masters, personal);
    } catch (const move_model::ModelFileError& e) {
        // The rest of the page does not need the model: say why this part is missing.
        log::write(log::Level::Warning, fmt::format("move model not used in the report: {}", e.what()));
        page.model_view_note = fmt::format("The move model cannot be read: {}", e.what());
    }
}

// Every file the report reads, so that the page is never written over one.
std::vector<fs::path> inputs_of(const Options& o) {
    // The model beside the program is listed even when --masters-model names another, so the page
    // cannot replace that one either.
    std::vector<fs::path> inputs = o.pgn_files;
    inputs.insert(inputs.end(), {o.cache, o.replay, o.masters_model, o.personality / knowledge::layout::DATABASE_FILE,
                                 o.personality / knowledge::layout::PERSONAL_MOVE_MODEL_FILE,
                                 engine::executable_dir() / knowledge::layout::MASTERS_MOVE_MODEL_FILE});
    return inputs;
}

int run(const Options& o) {
    try {
        // Done before any input is read, so a wrong --output is refused at once and not after the
        // whole study.
        refuse_input_as_output(o.output, inputs_of(o));
    } catch (const OutputFileError& e) {
        throw InputError(e.what());
    }
    report::PageInput page;
    page.player_query = o.player;
    page.title = o.title.empty() ? default_title(o.player) : o.title;
    page.personality_name = shown_name(o.personality);
    page.cache_name = shown_name(o.cache);
    page.hold_out_every = o.hold_out;
    for (const auto& f : o.pgn_files) page.pgn_names.push_back(shown_name(f));
    // Must come before the study options: the fitted choice, if there is one, supplies the search
    // plan used below. The note is filled through the reference when there is none.
    page.model = read_model(o.personality, page.model_note);
    if (!o.replay.empty()) {
        page.fidelity_name = shown_name(o.replay);
        try {
            // read_text already reports a file that cannot be read; only text that does not parse
            // as a replay is handled here.
            page.fidelity = report::read_fidelity(read_text(o.replay, "replay JSON"));
        } catch (const std::invalid_argument& e) {
            throw InputError(fmt::format("the replay JSON '{}' cannot be read: {}", o.replay.string(), e.what()));
        }
    }

    report::StudyOptions study_options;
    study_options.pgn_files = o.pgn_files;
    study_options.selection = {o.player, o.hold_out};
    study_options.cache = o.cache;
    study_options.nodes = o.nodes;
    study_options.multipv = o.multipv;
    // Analyses are looked up under the node budget and the search plan, so the plan must be the
    // one the learning used. A fitted choice carries its own; without one it is a single search of
    // --multipv lines.
    study_options.plan = page.model ? page.model->search : uci_client::SearchPlan{1, 1.0, o.multipv};
    const report::Study study = report::study_games(study_options);
    say_coverage(study.coverage);
    // No positions at all points to the player's name, the files or the hold-out. Positions
    // without any analysis, the next case, point to a budget that does not match the cache.
    if (study.coverage.positions == 0)
        throw InputError(fmt::format("no game of \"{}\" to study in the PGN files", o.player));
    if (study.coverage.studied() == 0) {
        // Lists the budgets the cache does hold, with their number of searches, so the user can
        // see which settings would have matched.
        std::string held;
        for (const auto& [key, count] : study.coverage.budgets_in_cache)
            held += fmt::format("\n  \"{}\": {} searches", key, count);
        throw InputError(fmt::format(
            "none of his {} moves has an analysis in '{}' under \"{}\" (the learning's --nodes and search plan); "
            "the cache holds:{}",
            study.coverage.positions, o.cache.string(), study.coverage.budget_key, held.empty() ? " nothing" : held));
    }
    read_model_view(o, page);
    // The page only points to the study, so the study must outlive render_page; both are locals of
    // this function.
    page.study = &study;
    // The whole page is built in memory before the output is touched, so an exception during
    // rendering leaves an earlier report as it was.
    const std::string html = report::render_page(page);
    try {
        write_output_file(o.output, html);
    } catch (const OutputFileError& e) {
        throw InputError(e.what());
    }
    fmt::print(stderr, "report: {} written ({} bytes)\n", o.output.string(), html.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes an HTML report of an Ostrimel personality's playing style"};
    Options o;
    app.add_option("--player", o.player, "player name, matched case-insensitively in the White and Black tags")
        ->required();
    app.add_option("--name", o.title, "the player's name as the page shows it (default: --player, capitalised)");
    // No existence check by the parser here: read_model tells a missing personality from an
    // unreadable one in its own words.
    app.add_option("--personality", o.personality, "the personality's data directory (for its fitted choice)")
        ->required();
    app.add_option("--cache", o.cache, "the data builder's analysis cache (SQLite; only read)")->required();
    app.add_option("--nodes", o.nodes, "node budget the learning searched with")
        ->check(CLI::Range(1LL, 1000000000LL))
        ->capture_default_str();
    app.add_option("--multipv", o.multipv, "engine lines per position, for a personality learned without --fit")
        ->check(CLI::Range(1, 50))
        ->capture_default_str();
    // Should be the N the learning was given; with another value the study would cover a different
    // set of games from the one the personality was learned from.
    app.add_option("--hold-out", o.hold_out, "leave out the games the learning held out with --hold-out N")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    app.add_option("--replay", o.replay, "JSON of `ostrimel_eval replay` on held-out games, for the fidelity table");
    app.add_option("--masters-model", o.masters_model,
                   "the masters' move model (default: models/masters.model beside this program)")
        ->check(CLI::ExistingFile);
    app.add_option("--output,-o", o.output, "the HTML file to write")->required();
    app.add_option("files", o.pgn_files, "PGN files of the player's games")->required()->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);

    // Set before run(), which logs a warning when a move model cannot be read.
    log::copy_to_stderr(log::Level::Warning);
    try {
        return run(o);
    } catch (const InputError& e) {
        // InputError derives from std::runtime_error, so it must be caught ahead of
        // std::exception. Otherwise bad inputs would end with 1, like any other failure, and not
        // with 2.
        fmt::print(stderr, "report: {}\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        fmt::print(stderr, "report: {}\n", e.what());
        return 1;
    }
}
