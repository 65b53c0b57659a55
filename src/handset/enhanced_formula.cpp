/*
 * Turns a JSON document into a typed formula, falling back to default values when the document is
 * empty or badly shaped. Text is parsed first, then the document is tested for emptiness, and only
 * then are its members read. The nested records are filled by one template that walks tables
 * pairing JSON names with struct fields. Shape errors travel as exceptions up to a single catch,
 * which logs them, so a half-read formula does not get out. The harmonics table is used twice: for
 * reading the weights and for handing them out as a map.
 */
#include "handset/enhanced_formula.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "knowledge/personality_layout.h"
#include "platform/json_document.h"
#include "platform/log.h"
#include "positional/harmonics.h"

namespace ostrimel::handset {

namespace {

namespace f = knowledge::layout::formula;

// Raised by the shape checks and local to this source, so it must not leave it. formula_from
// catches it through its standard base class.
class FormulaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One table row: a JSON name and a pointer to the member that receives its value. This lets one
// template serve records of different types.
template <class Record>
using Field = std::pair<std::string_view, double Record::*>;

// A field added to the record needs a row here too; without one its JSON value is ignored and the
// default stays.
constexpr Field<PositionAdaptiveSacrifice> POSITION_ADAPTIVE_FIELDS[] = {
    {f::WHEN_WINNING_BIG, &PositionAdaptiveSacrifice::when_winning_big},
    {f::WHEN_WINNING, &PositionAdaptiveSacrifice::when_winning},
    {f::WHEN_EQUAL, &PositionAdaptiveSacrifice::when_equal},
    {f::WHEN_LOSING, &PositionAdaptiveSacrifice::when_losing},
    {f::WHEN_LOSING_BIG, &PositionAdaptiveSacrifice::when_losing_big},
};
constexpr Field<RankTolerance> RANK_TOLERANCE_FIELDS[] = {
    {"rank_1_pct", &RankTolerance::rank_1_pct},
    {"rank_2_pct", &RankTolerance::rank_2_pct},
    {"rank_3_pct", &RankTolerance::rank_3_pct},
    {"rank_4_pct", &RankTolerance::rank_4_pct},
    {"rank_5_pct", &RankTolerance::rank_5_pct},
    {"rank_3_if_outpost_gain", &RankTolerance::rank_3_if_outpost_gain},
    {"rank_3_if_initiative_gain", &RankTolerance::rank_3_if_initiative_gain},
    {"rank_4_if_passed_pawn", &RankTolerance::rank_4_if_passed_pawn},
};
constexpr Field<EngineDisagreement> ENGINE_DISAGREEMENT_FIELDS[] = {
    {"lc0_only_rate", &EngineDisagreement::lc0_only_rate},
    {"sf_only_rate", &EngineDisagreement::sf_only_rate},
    {"prefer_lc0_space_threshold", &EngineDisagreement::prefer_lc0_space_threshold},
    {"prefer_lc0_exchanges_threshold", &EngineDisagreement::prefer_lc0_exchanges_threshold},
    {"prefer_sf_keep_pieces_threshold", &EngineDisagreement::prefer_sf_keep_pieces_threshold},
};
// The multiplier defaults to 1.0 in the record, not 0.0, so a document without it keeps a neutral
// factor.
constexpr Field<ComplexityFactor> COMPLEXITY_FIELDS[] = {
    {f::DEVIATION_RATE_COMPLEX, &ComplexityFactor::deviation_rate_complex},
    {f::DEVIATION_RATE_SIMPLE, &ComplexityFactor::deviation_rate_simple},
    {f::COMPLEXITY_MULTIPLIER, &ComplexityFactor::complexity_multiplier},
};
// Names and fields are paired by index, so the rows must follow the order of PLAYER_METRICS. If
// that list were reordered, weights would land in the wrong fields without any error. The row
// order is also the order of the exported map.
constexpr Field<HarmonicsWeights> HARMONICS_FIELDS[] = {
    {positional::PLAYER_METRICS[0], &HarmonicsWeights::initiative},
    {positional::PLAYER_METRICS[1], &HarmonicsWeights::mobility},
    {positional::PLAYER_METRICS[2], &HarmonicsWeights::outposts},
    {positional::PLAYER_METRICS[3], &HarmonicsWeights::king_safety},
    {positional::PLAYER_METRICS[4], &HarmonicsWeights::space_advantage},
    {positional::PLAYER_METRICS[5], &HarmonicsWeights::piece_activity},
    {positional::PLAYER_METRICS[6], &HarmonicsWeights::pawn_structure},
    {positional::PLAYER_METRICS[7], &HarmonicsWeights::passed_pawns},
    {positional::PLAYER_METRICS[8], &HarmonicsWeights::piece_exchanges},
    {positional::PLAYER_METRICS[9], &HarmonicsWeights::weak_squares},
};

// The record stores reals; a value of another kind cannot be held, so it
// fails the parse like any other wrongly shaped document.
double number_of(const Json& value, std::string_view name) {
    // Integers and reals both pass, so 3 is read as 3.0. Texts, booleans and null fail, and the
    // message names the member concerned.
    if (!value.is_number()) throw FormulaError(fmt::format("{} is not a number: {}", name, json_excerpt(value)));
    return value.get<double>();
}

// The fallback covers an absent member only. One that is present but null still fails.
double real_member(const Json& document, std::string_view name, double fallback) {
    const auto it = document.find(name);
    return it == document.end() ? fallback : number_of(*it, name);
}

// Starts from the record's defaults and overwrites just the fields the document holds, so partial
// objects are fine. Names without a table row are ignored.
template <class Record, std::size_t N>
Record parse_record(const Json& document, std::string_view member, const Field<Record> (&fields)[N]) {
    Record record;
    const auto it = document.find(member);
    // Any empty value stands for an absent record here: null, false, 0 or [] give the defaults,
    // while 5 or [1] fail the object check below.
    if (it == document.end() || is_empty_value(*it)) return record;
    if (!it->is_object()) throw FormulaError(fmt::format("{} is not a JSON object: {}", member, json_excerpt(*it)));
    for (const auto& [name, field] : fields) {
        const auto value = it->find(name);
        if (value != it->end()) record.*field = number_of(*value, fmt::format("{}.{}", member, name));
    }
    return record;
}

// Gives a complete formula or throws; it never returns one with some members skipped because of a
// wrong type.
EnhancedDecisionFormula parse_formula(const Json& document) {
    if (!document.is_object())
        throw FormulaError(fmt::format("document is not a JSON object: {}", json_excerpt(document)));
    EnhancedDecisionFormula formula;
    // Marks a document that lacks a name. Without a usable document the name stays "default", so
    // the two cases can be told apart.
    formula.player_name = "unknown";
    if (const auto it = document.find(f::PLAYER_NAME); it != document.end()) {
        if (!it->is_string()) throw FormulaError(fmt::format("player_name is not a text: {}", json_excerpt(*it)));
        formula.player_name = it->get<std::string>();
    }
    if (const auto it = document.find(f::POSITIONS_ANALYZED); it != document.end()) {
        // The JSON kind decides, not the value: 12 passes, but 12.0 is stored as a real and is
        // refused.
        if (!it->is_number_integer())
            throw FormulaError(fmt::format("positions_analyzed is not a whole number: {}", json_excerpt(*it)));
        formula.positions_analyzed = it->get<std::int64_t>();
    }
    formula.position_adaptive = parse_record(document, f::POSITION_ADAPTIVE, POSITION_ADAPTIVE_FIELDS);
    formula.rank_tolerance = parse_record(document, f::RANK_TOLERANCE, RANK_TOLERANCE_FIELDS);
    formula.engine_disagreement = parse_record(document, f::ENGINE_DISAGREEMENT, ENGINE_DISAGREEMENT_FIELDS);
    formula.complexity = parse_record(document, f::COMPLEXITY, COMPLEXITY_FIELDS);
    formula.harmonics_weights = parse_record(document, f::HARMONICS_WEIGHTS, HARMONICS_FIELDS);
    formula.avg_sacrifice = real_member(document, f::AVG_SACRIFICE, 0.0);
    formula.neither_rate = real_member(document, f::NEITHER_RATE, 0.0);
    formula.quiet_move_pref = real_member(document, f::QUIET_MOVE_PREF, 0.0);
    return formula;
}

// Parse errors end here. The formula under construction is dropped with the exception, and a fresh
// default is returned, so one bad member discards the whole document.
EnhancedDecisionFormula formula_from(const std::optional<Json>& document) {
    if (!document || is_empty_value(*document)) return {};
    try {
        EnhancedDecisionFormula formula = parse_formula(*document);
        log::info("Loaded enhanced formula for {} ({} positions)", formula.player_name, formula.positions_analyzed);
        return formula;
    } catch (const std::exception& e) {
        // Covers the shape checks above and the JSON library's own type errors.
        log::error("Failed to parse formula: {}", e.what());
        return {};
    }
}

}  // namespace

// Only the value itself is judged, not its contents: [0] and the text "0" both count as filled.
bool is_empty_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return true;
        case Json::value_t::boolean:
            return !value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            // Comparing as a real works for the integer kinds too, since no nonzero integer
            // converts to 0.0.
            return value.get<double>() == 0.0;
        case Json::value_t::string:
            return value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return value.empty();
        // Reached by the library's binary and discarded kinds, which count as filled and so go on
        // to fail the shape checks.
        default:
            return false;
    }
}

EnhancedFormulaScorer::EnhancedFormulaScorer(const std::optional<Json>& document) : formula(formula_from(document)) {}

// Bad input has two outcomes: text that cannot be parsed gives a warning here, while valid JSON of
// the wrong shape is reported as an error by the constructor. Both end with the default formula.
EnhancedFormulaScorer EnhancedFormulaScorer::from_json_string(std::string_view text) {
    // No text is no document: nothing to warn about.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return EnhancedFormulaScorer();
    auto read = read_json<Json>(text);
    if (!read.document) {
        log::warning("Personality document enhanced_formula refused: {}", read.problem);
        return EnhancedFormulaScorer();
    }
    return EnhancedFormulaScorer(*read.document);
}

// Builds a new map on each call, so the caller may change it without touching the formula. The
// ordered map keeps insertion order, which is the table's order.
WeightMap EnhancedFormulaScorer::get_harmonics_weights() const {
    WeightMap weights;
    for (const auto& [name, field] : HARMONICS_FIELDS) weights[std::string(name)] = formula.harmonics_weights.*field;
    return weights;
}

}  // namespace ostrimel::handset
