/*
 * Renders a finished evaluation report in two forms, a plain text table for reading and an ordered
 * JSON document that also holds the sample and every engine's answers. Both compute rates and
 * intervals from the raw counts through wilson_interval and walk the phases in the order of
 * phase_order, so their figures agree. The report's engines and tallies run in parallel:
 * tallies[i] belongs to engines[i], and there must be a tally for each engine. An engine's answers
 * are matched to the sample by index in the same way.
 */
#include "evaluation/results_output.h"

#include <fmt/format.h>

#include "positional/classifiers.h"

namespace ostrimel::evaluation {

namespace {

using nlohmann::ordered_json;

// A move time takes precedence over a node count, and with neither set the limit reads as one
// node. The JSON limit in to_json follows the same order, so a change here belongs there too.
std::string limit_text(const MoveLimit& limit) {
    return limit.movetime_ms ? fmt::format("movetime {} ms", *limit.movetime_ms)
                             : fmt::format("nodes {}", limit.nodes.value_or(1));
}

// Takes a fraction, not a percentage: 0.456 becomes "45.6%".
std::string percent(double rate) { return fmt::format("{:.1f}%", 100.0 * rate); }

// 45 matches in 100 positions give "45.0% (100)". A phase without positions shows a dash, so that
// it isn't read as a rate of zero.
std::string match_cell(const MatchCount& count) {
    if (count.positions == 0) return "-";
    const Proportion p = wilson_interval(count.matches, count.positions);
    return fmt::format("{} ({})", percent(p.rate), count.positions);
}

// Unlike the table cell, this writes the object for zero positions too, so readers find the same
// keys everywhere. The rate and both interval bounds are fractions here, not percentages.
ordered_json match_json(const MatchCount& count) {
    const Proportion p = wilson_interval(count.matches, count.positions);
    return {{"positions", count.positions}, {"matches", count.matches}, {"rate", p.rate}, {"ci95", {p.low, p.high}}};
}

ordered_json options_json(const std::vector<UciOption>& options) {
    ordered_json out = ordered_json::object();
    // An option name that occurs twice keeps its first place in the object but ends with the last
    // value.
    for (const auto& option : options) out[option.name] = option.value;
    return out;
}

ordered_json engine_json(const EngineCommand& command, const EngineTally& tally) {
    ordered_json phases = ordered_json::object();
    for (const auto& phase : phase_order()) {
        // Looked up with find because the tally is const and may lack a phase; an empty count then
        // takes its place, so each engine lists every phase in the same order.
        const auto found = tally.by_phase.find(phase);
        phases[phase] = match_json(found == tally.by_phase.end() ? MatchCount{} : found->second);
    }
    return {{"name", command.name},
            {"command", command.command_line()},
            {"options", options_json(command.options)},
            {"positions", tally.positions},
            {"failed", tally.failed},
            {"illegal", tally.illegal},
            {"restarts", tally.restarts},
            {"top1", match_json(tally.top1)},
            {"phases", phases},
            {"eval_given_away",
             {{"average_cp", tally.average_loss()},
              {"moves", tally.loss_moves},
              {"outside_reference_lines", tally.outside_reference}}},
            {"answers", tally.answers}};
}

ordered_json sample_json(const std::vector<SampledPosition>& sample) {
    ordered_json out = ordered_json::array();
    for (const auto& p : sample)
        out.push_back(
            {{"game", p.game}, {"ply", p.ply}, {"fen", p.fen}, {"player_move", p.player_move}, {"phase", p.phase}});
    return out;
}

// The caller passes the name width it used for the main table, so the engine column lines up in
// both. Header and cells share the width of 18, which has to change in both places.
void append_phase_table(std::string& out, const EvaluationReport& report, std::size_t name_width) {
    out += fmt::format("\nTop-1 match by game phase (positions in brackets):\n{:<{}}", "engine", name_width);
    for (const auto& phase : phase_order()) out += fmt::format("  {:>18}", phase);
    out += '\n';
    for (std::size_t i = 0; i < report.engines.size(); ++i) {
        out += fmt::format("{:<{}}", report.engines[i].name, name_width);
        for (const auto& phase : phase_order()) {
            const auto found = report.tallies[i].by_phase.find(phase);
            out += fmt::format("  {:>18}",
                               match_cell(found == report.tallies[i].by_phase.end() ? MatchCount{} : found->second));
        }
        out += '\n';
    }
}

// One flag per sample position, whatever the number of answers: a position beyond the end of the
// answers counts as not matched. This keeps the vectors of two engines equally long, as pairing
// them by position needs.
std::vector<bool> matches_of(const EvaluationReport& report, const EngineTally& tally) {
    std::vector<bool> matches;
    for (std::size_t i = 0; i < report.sample.size(); ++i)
        matches.push_back(i < tally.answers.size() && tally.answers[i] == report.sample[i].player_move);
    return matches;
}

// Every engine against the first, position by position: the noise of the
// positions themselves cancels out, so the interval is the one to read.
void append_paired(std::string& out, const EvaluationReport& report, std::size_t name_width) {
    // With a single engine or an empty sample there is nothing to pair, and the section is left
    // out, heading included.
    if (report.engines.size() < 2 || report.sample.empty()) return;
    const auto base = matches_of(report, report.tallies[0]);
    out += fmt::format("\nTop-1 against {} on the same positions (only it / only the other matched):\n",
                       report.engines[0].name);
    for (std::size_t i = 1; i < report.engines.size(); ++i) {
        const PairedDifference d = paired_difference(base, matches_of(report, report.tallies[i]));
        // The difference and its bounds are fractions scaled to percentage points and always
        // signed: 0.034 prints as +3.4. The two counts in brackets are the positions on which the
        // engines disagreed about matching.
        out += fmt::format("{:<{}}  {:+6.1f} points  [{:+.1f}, {:+.1f}]  ({} / {})\n", report.engines[i].name,
                           name_width, 100 * d.difference, 100 * d.low, 100 * d.high, d.only_a, d.only_b);
    }
}

// The scoring rule is always printed, while the lines for single engines appear only when they
// have something to report, so an engine without failures, restarts or outside moves adds none.
void append_notes(std::string& out, const EvaluationReport& report) {
    out += fmt::format(
        "\nGiven away: reference best score minus the reference score of the engine's move, scores capped at "
        "+-{} cp (mates too); a move outside the {} reference lines is charged the worst listed score.\n",
        ReferenceAnalysis::SCORE_CAP, report.reference.multipv);
    for (std::size_t i = 0; i < report.engines.size(); ++i) {
        const EngineTally& t = report.tallies[i];
        // The total is loss_moves, the moves that entered the given-away average, and not the
        // number of positions.
        if (t.outside_reference > 0)
            out += fmt::format("  {}: {} of {} moves outside the reference lines\n", report.engines[i].name,
                               t.outside_reference, t.loss_moves);
        if (t.failed > 0 || t.illegal > 0 || t.restarts > 0)
            out += fmt::format(
                "  {}: {} positions failed (no answer after a restart and a retry), {} illegal "
                "answers, {} restarts\n",
                report.engines[i].name, t.failed, t.illegal, t.restarts);
    }
    if (report.reference_missing > 0)
        out += fmt::format("  {} positions have no reference analysis and count for no given-away evaluation\n",
                           report.reference_missing);
}

}  // namespace

const std::vector<std::string>& phase_order() {
    // Built once on first use, which C++ makes thread-safe for a local static, and alive to the
    // end of the program, so the returned reference stays valid. The names come from to_string and
    // must equal the keys of by_phase: a tally under another name would appear in neither output.
    static const std::vector<std::string> ORDER = [] {
        std::vector<std::string> names;
        for (const auto phase : {positional::GamePhase::OPENING, positional::GamePhase::EARLY_MIDDLEGAME,
                                 positional::GamePhase::MIDDLEGAME, positional::GamePhase::LATE_MIDDLEGAME,
                                 positional::GamePhase::ENDGAME})
            names.emplace_back(positional::to_string(phase));
        return names;
    }();
    return ORDER;
}

std::string format_table(const EvaluationReport& report) {
    const std::string reference =
        !report.reference_text.empty()
            ? report.reference_text
            : fmt::format("{} at depth {}, MultiPV {}", report.reference.engine.command_line(), report.reference.depth,
                          report.reference.multipv);
    std::string out = fmt::format(
        "Player: {}   positions: {} (from {} of {} games, after {} plies)   limit: {}\n"
        "Reference: {}\n\n",
        report.player, report.positions, report.sampling.games_of_player, report.sampling.games_read, report.skip_plies,
        limit_text(report.limit), reference);
    // Starts at 6, the length of the heading "engine", so short names don't push the columns out
    // of line; with names of 4 and 12 characters the width becomes 12.
    std::size_t name_width = 6;
    for (const auto& command : report.engines) name_width = std::max(name_width, command.name.size());
    // The widths here repeat those of the row format below and must change together. The widest
    // interval, "[100.0%, 100.0%]", has 16 characters and fits its 17.
    out += fmt::format("{:<{}}  {:>9}  {:>6}  {:>7}  {:>17}  {:>16}\n", "engine", name_width, "positions", "failed",
                       "top-1", "95% interval", "given away cp/mv");
    for (std::size_t i = 0; i < report.engines.size(); ++i) {
        const EngineTally& t = report.tallies[i];
        const Proportion p = wilson_interval(t.top1.matches, t.top1.positions);
        out += fmt::format("{:<{}}  {:>9}  {:>6}  {:>7}  {:>17}  {:>16.1f}\n", report.engines[i].name, name_width,
                           t.positions, t.failed, percent(p.rate),
                           fmt::format("[{}, {}]", percent(p.low), percent(p.high)), t.average_loss());
    }
    append_phase_table(out, report, name_width);
    append_paired(out, report, name_width);
    append_notes(out, report);
    return out;
}

nlohmann::ordered_json to_json(const EvaluationReport& report) {
    // Only the limit that applies gets a key, so a reader can tell the kind of limit from the key
    // present.
    ordered_json limit = ordered_json::object();
    if (report.limit.movetime_ms)
        limit["movetime_ms"] = *report.limit.movetime_ms;
    else
        limit["nodes"] = report.limit.nodes.value_or(1);
    ordered_json engines = ordered_json::array();
    for (std::size_t i = 0; i < report.engines.size(); ++i)
        engines.push_back(engine_json(report.engines[i], report.tallies[i]));
    // The braces become JSON objects because every element is a pair starting with a string, and
    // ordered_json keeps them in the order written. The reference is described by its engine,
    // depth and MultiPV even when the text table shows reference_text instead.
    return {{"player", report.player},
            {"pgn", report.pgn},
            {"skip_plies", report.skip_plies},
            {"games_read", report.sampling.games_read},
            {"games_of_player", report.sampling.games_of_player},
            {"games_cut_short", report.sampling.games_cut_short},
            {"positions", report.positions},
            {"limit", limit},
            {"reference",
             {{"engine", report.reference.engine.command_line()},
              {"depth", report.reference.depth},
              {"multipv", report.reference.multipv},
              {"positions_without_analysis", report.reference_missing},
              {"outside_lines_rule", "a move outside the reference lines is charged the worst listed score"},
              {"score_cap_cp", ReferenceAnalysis::SCORE_CAP}}},
            {"engines", engines},
            {"sample", sample_json(report.sample)}};
}

}  // namespace ostrimel::evaluation
