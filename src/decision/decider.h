// How a personality chooses among the analysis engine's lines: one
// interface, two implementations. The fitted choice (fitted/) is what every
// shipped personality plays; the hand-set choice (handset/) is assembled only
// for a personality without a fitted document. The steps both share (the
// book, a mate found, a won position, the tablebases) run before either, in
// the engine's pipeline.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decision/candidate.h"
#include "decision/decision_request.h"
#include "uci_client/search_plan.h"

namespace ostrimel::decision {

// A decider's move and the stage that chose it ("fitted", "styled", ...).
struct Choice {
    chess::Move move;
    std::string reason;
};

class Decider {
public:
    virtual ~Decider() = default;

    // How the personality wants the analysis engine's budget spent.
    virtual uci_client::SearchPlan search_plan() const = 0;
    // The Style Weight it plays at unless told otherwise.
    virtual double default_style_weight() const = 0;
    // The opening book's move in the request's position, when the
    // personality plays one there: played without a search. Throws when a
    // book row is damaged; the pipeline then searches instead.
    virtual std::optional<chess::Move> book_move(const DecisionRequest& request) const = 0;

    // The move among `candidates` (legal, the analysis engine's best first,
    // never empty). Throws when the personality's data fails it; the
    // pipeline then plays the engine's best line.
    virtual Choice choose(const DecisionRequest& request, const std::vector<MoveCandidate>& candidates,
                          const InfoCallback& info_callback) = 0;

    // The move to play when the analysis engine gave no line at all (it is
    // gone, or it hung): the personality's own likeliest move where it has
    // a way to tell, else no value (the pipeline plays the first legal
    // move).
    virtual std::optional<chess::Move> move_without_lines(const DecisionRequest& request) {
        (void)request;
        return std::nullopt;
    }

    // A new game begins; may come from another thread while choose runs.
    virtual void new_game() {}

    // A replay is about to decide these positions (boards with the moves
    // that led to them): what the decider can work out for many at once, it
    // works out now, so that choose() finds it ready.
    virtual void prepare(std::span<const chess::Board> boards) { (void)boards; }
};

}  // namespace ostrimel::decision
