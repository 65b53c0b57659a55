// A small personality for the style-scoring tests: an SQLite personality
// database built with SQL in a temporary folder, the components the style
// engine builds from it, and a CandidateScoring over them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handset/candidate_scoring.h"
#include "handset/personality.h"
#include "handset/scorers.h"
#include "knowledge/matchers.h"
#include "knowledge/personality_db.h"
#include "plans/plan_memory.h"
#include "platform/sqlite.h"
#include "positional/causality_matcher.h"
#include "positional/harmonics.h"
#include "support/test_support.h"

namespace ostrimel::testing {

struct PlanRow {
    std::string structure_hash;
    std::string pawn_hash;
    std::string pawn_structure;
    std::string plan_json;
};

struct PersonalityData {
    std::vector<std::pair<std::string, std::string>> config;  // key, value_json
    std::vector<PlanRow> plans;
    handset::ScoringSettings settings;
};

inline std::filesystem::path write_personality_db(const std::filesystem::path& dir, const PersonalityData& data) {
    const auto path = dir / knowledge::layout::DATABASE_FILE;
    Database db(path, Database::Mode::ReadWriteCreate);
    db.execute(knowledge::layout::SCHEMA);
    for (const auto& [key, value] : data.config) {
        auto insert = db.prepare("INSERT INTO config VALUES (?1, ?2)");
        insert.bind_text(1, key).bind_text(2, value);
        insert.step();
    }
    for (const PlanRow& row : data.plans) {
        auto insert = db.prepare(
            "INSERT INTO strategic_plans (structure_hash, pawn_hash, pawn_structure, plan_json) VALUES (?1, ?2, ?3, "
            "?4)");
        insert.bind_text(1, row.structure_hash).bind_text(2, row.pawn_hash).bind_text(3, row.pawn_structure);
        insert.bind_text(4, row.plan_json);
        insert.step();
    }
    return path;
}

// The personality over that database, as the style engine loads it, with a
// CandidateScoring over it. Not movable: the scoring points into it.
class Personality {
public:
    explicit Personality(const PersonalityData& data)
        : db_(knowledge::open_personality_database(write_personality_db(dir_.path(), data))),
          personality_(db_),
          scoring_(personality_.scoring_components(), data.settings) {}
    Personality(const Personality&) = delete;
    Personality& operator=(const Personality&) = delete;

    const handset::CandidateScoring& scoring() const { return scoring_; }
    const positional::HarmonicsEngine& harmonics() const { return personality_.harmonics(); }
    const knowledge::Matchers& matchers() const { return personality_.matchers(); }
    const handset::ScorerSet& scorers() const { return personality_.scorers(); }
    plans::PlanMemory& plan_memory() { return plan_memory_; }

    std::vector<handset::StyledCandidate> score(const chess::Board& board,
                                                const std::vector<decision::MoveCandidate>& candidates,
                                                double style_weight = 0.6) const {
        return scoring_.score_candidates(board, candidates, style_weight, plan_memory_);
    }

private:
    TempDir dir_;
    Database db_;
    handset::Personality personality_;
    plans::PlanMemory plan_memory_;
    handset::CandidateScoring scoring_;
};

// A candidate as the analysis engine's lines give it.
inline decision::MoveCandidate candidate(const chess::Board& board, std::string_view uci, int eval_cp, int rank) {
    const chess::Move move = *board.parse_uci(uci).move;
    return decision::MoveCandidate{move, board.san(move), uci_client::Score::centipawns(eval_cp), rank};
}

}  // namespace ostrimel::testing
