/*
 * Answers every sampled position once per setting from engine lines gathered beforehand. The
 * replay function rebuilds the boards, collects the ten reference lines from the FENs, then lets
 * each setting name the search plan whose in-game lines it needs; settings with an equal plan
 * share one set. A second pass turns those lines into candidates for a style engine, takes the
 * first candidate, or asks a move model. Boards, line keys, answers and reasons are tied to
 * positions by index, and personalities and line sources to settings, so neither order may change
 * midway. Positions of one game must stand next to each other.
 */
#include "evaluation/replay.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "chess/game_identity.h"
#include "engine/style_engine.h"
#include "knowledge/personality_layout.h"
#include "learn/engine_analysis.h"
#include "learn/game_analysis.h"
#include "move_model/move_model.h"
#include "uci_client/info_line.h"
#include "uci_client/iterations.h"

namespace ostrimel::evaluation {

namespace {

namespace fs = std::filesystem;
using Plan = uci_client::SearchPlan;

constexpr Plan TEN_LINES{1, 1.0, 10};
constexpr Plan ONE_LINE{1, 1.0, 1};

// The key under which settings share analyses: TEN_LINES gives "1x1.00/10" and ONE_LINE
// "1x1.00/1", so the two never use each other's lines.
std::string plan_key(const Plan& plan) {
    return fmt::format("{}x{:.2f}/{}", plan.deep_multipv, plan.deep_share, plan.wide_multipv);
}

// Both analysis classes build their options here, so the node count, cache and engine agree
// between the reference lines and the in-game lines; only the plan differs. One engine process is
// asked for per worker.
learn::EngineOptions engine_options(const Plan& plan, const ReplayOptions& options) {
    learn::EngineOptions o;
    o.engine = options.engine;
    o.cache = options.cache;
    o.nodes = options.nodes;
    o.processes = options.workers;
    o.multipv = plan.wide_multipv;
    o.plan = plan;
    return o;
}

// The games of the positions, each as the engine that plays the player's
// side searches it, up to his last position taken.
std::vector<learn::GameJob> game_jobs(const std::vector<SampledPosition>& positions,
                                      const std::vector<chess::Board>& boards) {
    std::vector<learn::GameJob> jobs;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Only the previous position is compared, so a game whose positions were split up in the
        // list would get a second job.
        const bool same_game = i > 0 && positions[i].game == positions[i - 1].game;
        if (!same_game) {
            learn::GameJob job;
            job.start = boards[i].root();
            job.moves = boards[i].move_stack();
            job.side = boards[i].turn();
            jobs.push_back(std::move(job));
        } else if (boards[i].move_stack().size() > jobs.back().moves.size()) {
            // The longest move stack wins, whatever order the positions of the game come in, so
            // that one pass through the game covers all of them.
            jobs.back().moves = boards[i].move_stack();
        }
        // Set again after each position, because the stack may just have grown: positions after 20
        // and 24 moves leave one job with 24 moves and end_ply 25.
        jobs.back().end_ply = static_cast<int>(jobs.back().moves.size()) + 1;
    }
    return jobs;
}

// Where the lines of one plan come from: the in-game analyses of the
// games, searched as the engine plays them (from the cache, searched where
// missing), looked up by the line that led to each position.
class PlanAnalyses {
public:
    PlanAnalyses(const Plan& plan, const std::vector<learn::GameJob>& games, const ReplayOptions& options,
                 const ReplayProgress& progress)
        : analysis_(engine_options(plan, options)) {
        // The whole run happens in the constructor, so lines can be looked up as soon as the
        // object exists. Progress is told every 20 games and at the end: 45 games report at 20, 40
        // and 45.
        analysis_.run(games, [&](long done, long total) {
            if (progress && (done == total || done % 20 == 0))
                progress(fmt::format("{}: {}/{} games searched", analysis_.budget_key(), done, total));
        });
    }

    const learn::EngineLines* find(std::uint64_t line) const { return analysis_.find(line); }

private:
    learn::GameAnalysis analysis_;
};

// The ten lines of each position at the node count, from its FEN alone: the
// yardstick of the evaluation a move gives away, the same for every setting.
class ReferenceAnalyses {
public:
    ReferenceAnalyses(const std::vector<SampledPosition>& positions, const ReplayOptions& options,
                      const ReplayProgress& progress)
        : analysis_(engine_options(TEN_LINES, options)) {
        std::vector<learn::AnalysisJob> jobs;
        for (const auto& p : positions) jobs.push_back({p.fen, ""});
        // Sorting brings equal FENs together, which std::unique needs to drop them; a position
        // reached in several games is then searched once.
        std::sort(jobs.begin(), jobs.end());
        jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
        analysis_.run(jobs, [&](long done, long total) {
            if (progress && (done == total || done % 500 == 0))
                progress(fmt::format("{}: {}/{} searches", analysis_.budget_key(), done, total));
        });
    }

    const learn::EngineLines* find(const std::string& fen) const { return analysis_.find({fen, ""}); }

private:
    learn::EngineAnalysis analysis_;
};

// A personality's data directory as the style engine wants it: a folder
// named "data" under its base directory (a link to it when it has another
// name), with the masters' move model beside it (this program's own, when
// the folder's base has none).
class PersonalityHome {
public:
    explicit PersonalityHome(const fs::path& data_dir) {
        // Made absolute because a relative symlink target would be resolved from the folder
        // holding the link, not from the working directory.
        const fs::path dir = fs::absolute(data_dir);
        const fs::path models = fs::path(knowledge::layout::MASTERS_MOVE_MODEL_FILE).parent_path();
        // The directory is used in place only when both its name and the models folder beside it
        // fit; otherwise a temporary base is put together from links.
        if (dir.filename() == knowledge::layout::DATA_DIR && fs::exists(dir.parent_path() / models)) {
            base_ = dir.parent_path();
            return;
        }
        // A mutable string, since mkdtemp overwrites the six X characters with the name it made;
        // link_ takes the path only after that.
        std::string pattern = (fs::temp_directory_path() / "ostrimel_replay_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(fmt::format("cannot make a temporary folder for {}", dir.string()));
        link_ = pattern;
        fs::create_directory_symlink(dir, link_ / knowledge::layout::DATA_DIR);
        if (const fs::path own = engine::executable_dir() / models; fs::exists(own))
            fs::create_directory_symlink(own, link_ / models);
        base_ = link_;
    }
    ~PersonalityHome() {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        // remove_all deletes the symlinks themselves and does not follow them, so the
        // personality's data and the models stay. link_ is empty when the directory was used in
        // place, and nothing is removed then.
        std::error_code ignored;
        if (!link_.empty()) fs::remove_all(link_, ignored);
    }
    // A copy would hold the same link_ and delete the folder while the other object still needs
    // it.
    PersonalityHome(const PersonalityHome&) = delete;
    PersonalityHome& operator=(const PersonalityHome&) = delete;

    const fs::path& base() const { return base_; }

private:
    fs::path base_;
    fs::path link_;
};

// Turns stored lines into the candidates a live search would hand over, in the stored order. Null
// lines give an empty list, which the caller has to cope with.
std::vector<engine::MoveCandidate> candidates_of(const chess::Board& board, const learn::EngineLines* lines) {
    std::vector<engine::MoveCandidate> candidates;
    if (lines == nullptr) return candidates;
    for (std::size_t i = 0; i < lines->moves.size(); ++i) {
        if (!board.is_legal(lines->moves[i])) continue;
        engine::MoveCandidate c;
        c.move = lines->moves[i];
        c.san = board.san(c.move);
        // The cache keeps the fold of the engine's score.
        c.score = uci_client::unfolded(lines->evals[i]);
        // Counted over the kept moves, not taken from i, so ranks have no gaps: if the second of
        // three moves is illegal here, the other two get ranks 1 and 2.
        c.engine_rank = static_cast<int>(candidates.size()) + 1;
        c.iterations = uci_client::iteration_marks(lines->best_by_depth, c.move);
        candidates.push_back(std::move(c));
    }
    return candidates;
}

// Takes the evals as stored, without the unfolding that candidates_of does. Missing or empty lines
// become no value, so the reference list still has one entry per position.
std::optional<ReferenceAnalysis> reference_of(const learn::EngineLines* lines) {
    if (lines == nullptr || lines->moves.empty()) return std::nullopt;
    ReferenceAnalysis reference;
    for (std::size_t i = 0; i < lines->moves.size(); ++i)
        reference.lines.push_back({lines->moves[i].uci(), lines->evals[i]});
    return reference;
}

// The move model's likeliest move in every position.
std::vector<Answer> move_model_answers(const fs::path& file, const std::vector<chess::Board>& boards) {
    std::vector<move_model::ModelInput> inputs;
    inputs.reserve(boards.size());
    for (const auto& board : boards) inputs.push_back(move_model::ModelInput::of(board));
    std::vector<Answer> answers;
    // The policies are matched to positions by order alone, so there must be one for each input; a
    // policy without a top move still adds an empty answer to keep the places aligned.
    for (const auto& policy : move_model::MoveModel::load(file).policies(inputs)) {
        const auto top = policy.top();
        answers.push_back(top ? Answer(top->uci()) : Answer());
    }
    return answers;
}

// Members are destroyed in reverse order, so the engine goes before the home whose folder it was
// given. Both pointers are null for settings that are not personalities.
struct Personality {
    std::unique_ptr<PersonalityHome> home;
    std::unique_ptr<engine::StyleEngine> engine;
};

Personality load_personality(const ReplaySetting& setting) {
    Personality p;
    p.home = std::make_unique<PersonalityHome>(setting.data_dir);
    engine::StyleEngineOptions o;
    o.base_dir = p.home->base();
    // Replays never search: a missing engine keeps the verification search off.
    o.engine_path = p.home->base() / "no analysis engine in a replay";
    p.engine = std::make_unique<engine::StyleEngine>(o);
    return p;
}

}  // namespace

ReplaySetting parse_replay_setting(std::string_view text) {
    // The split is at the first equals sign, so "a=b=c" names the setting "a" and leaves "b=c" as
    // the directory.
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size())
        throw std::invalid_argument(
            fmt::format("'{}' is not NAME=DIR, NAME=first-line, NAME=single-line or NAME=model:FILE", text));
    ReplaySetting setting;
    setting.name = std::string(text.substr(0, eq));
    const std::string_view what = text.substr(eq + 1);
    // The fixed words are tested before directories, so a folder really called "first-line" has to
    // be written "./first-line". Paths are checked here, before any search is started.
    if (what == "first-line") {
        setting.kind = ReplaySetting::Kind::FirstLine;
    } else if (what == "single-line") {
        setting.kind = ReplaySetting::Kind::SingleLine;
    } else if (what.starts_with("model:")) {
        setting.kind = ReplaySetting::Kind::MoveModel;
        setting.model = fs::path(std::string(what.substr(6)));
        if (!fs::is_regular_file(setting.model))
            throw std::invalid_argument(fmt::format("'{}' is no move model file", what.substr(6)));
    } else {
        setting.data_dir = fs::path(std::string(what));
        if (!fs::is_directory(setting.data_dir))
            throw std::invalid_argument(fmt::format("'{}' is no personality directory", what));
    }
    return setting;
}

ReplayResult replay(const std::vector<ReplaySetting>& settings, const std::vector<SampledPosition>& positions,
                    const ReplayOptions& options, const ReplayProgress& progress) {
    std::vector<chess::Board> boards;
    boards.reserve(positions.size());
    for (const auto& p : positions) boards.push_back(p.board());
    std::vector<std::uint64_t> lines;
    lines.reserve(boards.size());
    for (const auto& board : boards) lines.push_back(chess::LineKey::of(board));
    const std::vector<learn::GameJob> games = game_jobs(positions, boards);

    std::vector<Personality> personalities;
    std::map<std::string, std::unique_ptr<PlanAnalyses>> analyses;
    // Searches a plan the first time it is asked for and returns the same object afterwards. The
    // map holds pointers to the analyses, so the addresses kept in lines_of_setting stay valid as
    // more plans are added.
    const auto analyses_for = [&](const Plan& plan) -> const PlanAnalyses& {
        auto& slot = analyses[plan_key(plan)];
        if (!slot) slot = std::make_unique<PlanAnalyses>(plan, games, options, progress);
        return *slot;
    };
    const ReferenceAnalyses ten(positions, options, progress);
    std::vector<const PlanAnalyses*> lines_of_setting;
    for (const auto& setting : settings) {
        switch (setting.kind) {
            case ReplaySetting::Kind::Personality:
                // The personality is loaded first because its engine decides which plan has to be
                // analysed.
                personalities.push_back(load_personality(setting));
                lines_of_setting.push_back(&analyses_for(personalities.back().engine->search_plan()));
                break;
            case ReplaySetting::Kind::FirstLine:
                // An empty entry keeps personalities[s] belonging to settings[s]; its null engine
                // later marks the setting as one that takes the first candidate.
                personalities.emplace_back();
                lines_of_setting.push_back(&analyses_for(TEN_LINES));
                break;
            case ReplaySetting::Kind::SingleLine:
                personalities.emplace_back();
                lines_of_setting.push_back(&analyses_for(ONE_LINE));
                break;
            case ReplaySetting::Kind::MoveModel:
                personalities.emplace_back();
                lines_of_setting.push_back(nullptr);
                break;
        }
    }

    ReplayResult result;
    for (const auto& p : positions) result.reference.push_back(reference_of(ten.find(p.fen)));
    for (std::size_t s = 0; s < settings.size(); ++s) {
        const auto started = std::chrono::steady_clock::now();
        // Handled before the loop below because a move model has a null entry in lines_of_setting.
        // Its measured time includes loading the file.
        if (settings[s].kind == ReplaySetting::Kind::MoveModel) {
            result.answers.push_back(move_model_answers(settings[s].model, boards));
            result.reasons.emplace_back(positions.size(), "move model");
            result.decide_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            result.decisions += static_cast<long long>(positions.size());
            continue;
        }
        std::vector<Answer> answers(positions.size());
        std::vector<std::string> reasons(positions.size());
        engine::StyleEngine* engine = personalities[s].engine.get();
        // Inside the measured time, so decide_seconds covers this preparation as well as the
        // decisions.
        if (engine) engine->prepare(boards);
        int game = -1;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const SampledPosition& p = positions[i];
            const chess::Board& board = boards[i];
            engine::CandidateSearch search{candidates_of(board, lines_of_setting[s]->find(lines[i])), {}};
            if (!engine) {
                // With no legal candidate the answer stays empty. These settings add nothing to
                // decisions or decide_seconds.
                if (!search.candidates.empty()) answers[i] = search.candidates.front().move.uci();
                reasons[i] = "engine";
                continue;
            }
            // The engine is told of a new game whenever the game number changes, before the first
            // decision in it.
            if (p.game != game) {
                engine->new_game();
                game = p.game;
            }
            decision::DecisionRequest request;
            request.board = board;
            request.go.nodes = options.nodes;
            // Stands in for the live search: it ignores the requested plan, since the lines were
            // already gathered with this engine's own plan, and returns a copy of the prepared
            // candidates.
            const engine::CandidateSource source = [&](const decision::DecisionRequest&, const Plan&,
                                                       const decision::InfoCallback&) { return search; };
            const engine::DecidedMove decision = engine->decide_with(request, source);
            if (decision.move) answers[i] = decision.move->uci();
            reasons[i] = decision.reason;
            ++result.decisions;
        }
        if (engine)
            result.decide_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (progress) progress(fmt::format("{}: {} positions decided", settings[s].name, positions.size()));
        result.answers.push_back(std::move(answers));
        result.reasons.push_back(std::move(reasons));
    }
    return result;
}

}  // namespace ostrimel::evaluation
