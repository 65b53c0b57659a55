// The hand-set choice, for a personality without a fitted document: the
// player's known move where it is safe, else the style score of every
// candidate from the learned documents (harmonics, patterns, plans,
// causality, rules and formulas), a selection that weighs style against the
// evaluation given away, a verification search of a move well below the
// first line, and a plan memory over the game. Its book is the
// personality's Polyglot book, else its opening table.
//
// Contracts:
// - Built over an open personality database (whose address its readers
//   keep: the database must outlive it) and the analysis engine's client,
//   which its verification searches use and which must outlive it too.
// - The fixed-harmonics profile and the pawn index beside the database are
//   optional: missing or unreadable, each is left out with a WARNING.
// - new_game() may come from another thread while choose() runs.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chess/polyglot_book.h"
#include "decision/decider.h"
#include "handset/fixed_harmonics.h"
#include "handset/pawn_adviser.h"
#include "handset/personality.h"
#include "handset/styled_candidate.h"
#include "plans/plan_memory.h"
#include "uci_client/connection.h"

namespace ostrimel::handset {

// The personality's Polyglot book file, or none: the first of `candidates`
// that exists and reads as a book; one that is empty or holds no book is
// left out with a WARNING.
std::optional<chess::PolyglotBook> open_polyglot_book(const std::vector<std::filesystem::path>& candidates);

class HandSetDecider final : public decision::Decider {
public:
    // `books` are the Polyglot files to try, in order.
    HandSetDecider(const Database& db, const std::filesystem::path& data_dir, const std::string& player_name,
                   const std::vector<std::filesystem::path>& books, uci_client::Connection& client);

    uci_client::SearchPlan search_plan() const override { return {}; }
    double default_style_weight() const override { return decision::DEFAULT_STYLE_WEIGHT; }
    std::optional<chess::Move> book_move(const decision::DecisionRequest& request) const override;
    decision::Choice choose(const decision::DecisionRequest& request,
                            const std::vector<decision::MoveCandidate>& candidates,
                            const decision::InfoCallback& info_callback) override;
    void new_game() override;

    // The book move by a weighted draw, or its most frequent move.
    std::optional<chess::Move> book_move(const chess::Board& board, knowledge::BookDraw draw) const;

    // --- read access, for tests --------------------------------------------
    const Personality& personality() const { return personality_; }
    const std::optional<WeightMap>& fixed_harmonics_signed() const { return fixed_harmonics_signed_; }
    const PawnAdviser* pawn_adviser() const { return pawn_adviser_ ? &*pawn_adviser_ : nullptr; }
    const chess::PolyglotBook* polyglot_book() const { return polyglot_book_ ? &*polyglot_book_ : nullptr; }
    plans::PlanStatusRecord plan_status() const;

private:
    HandSetDecider(const Database& db, FixedHarmonics profile, const std::filesystem::path& data_dir,
                   const std::string& player_name, const std::vector<std::filesystem::path>& books,
                   uci_client::Connection& client);
    // The player's own move in this position when it is safe to play.
    std::optional<chess::Move> predicted_move(const chess::Board& board,
                                              const std::vector<decision::MoveCandidate>& candidates,
                                              const decision::InfoCallback& info_callback) const;
    chess::Move styled_choice(const decision::DecisionRequest& request,
                              const std::vector<decision::MoveCandidate>& candidates, double style_weight,
                              const decision::InfoCallback& info_callback);
    // Below full strength: the scores' blend of style and evaluation, drawn
    // from at the rating's temperature among the lines its loss limit
    // allows; no verification search.
    chess::Move limited_choice(const decision::DecisionRequest& request,
                               const std::vector<decision::MoveCandidate>& candidates, double style_weight,
                               const decision::InfoCallback& info_callback);
    // The plan memory learns the move played and the interface hears of it.
    void remember_move(const chess::Board& board, chess::Move to_play, const StyledCandidate& selected,
                       const decision::InfoCallback& info_callback);
    std::vector<StyledCandidate> score_candidates(const chess::Board& board,
                                                  const std::vector<decision::MoveCandidate>& candidates,
                                                  double style_weight);

    std::optional<WeightMap> fixed_harmonics_signed_;
    std::optional<PawnAdviser> pawn_adviser_;
    Personality personality_;
    std::optional<chess::PolyglotBook> polyglot_book_;
    uci_client::Connection& client_;

    mutable std::mutex plan_memory_mutex_;
    std::unique_ptr<plans::PlanMemory> plan_memory_;  // guarded by plan_memory_mutex_
};

}  // namespace ostrimel::handset
