/*
 * Sorts a chess move into the kinds the report counts, several at once if they apply. kinds_of
 * takes the board as it stands before the move and asks three sources about it: the fitted model's
 * feature row, the list of attribute labels and the single primary type. Each answer sets one bit
 * of the returned set, and info gives the text the page shows for a kind. Nothing is kept between
 * calls, so the result depends on the arguments alone.
 */
#include "report/move_kinds.h"

#include <algorithm>
#include <span>
#include <vector>

#include "fitted/candidate_features.h"
#include "positional/classifiers.h"
#include "positional/material.h"

namespace ostrimel::report {

namespace {

using chess::PieceType;
using fitted::CandidateFeature;

// Looked up by the number of the MoveKind, so the rows must stand in the order of the enum. A row
// too few still compiles and leaves empty texts at the end; a row too many does not compile.
constexpr std::array<MoveKindInfo, MOVE_KINDS> INFO = {{
    {"Capture", "takes a man"},
    {"Exchange", "takes a knight, bishop, rook or queen with a piece of the same value"},
    {"Recapture", "takes on the square the opponent's last move went to"},
    {"Check", "gives check"},
    {"Sacrifice", "a piece to a square the opponent attacks, or a rook for a minor piece"},
    {"Castling", "castles, either side"},
    {"Development", "a knight or bishop leaves its back rank"},
    {"Pawn move", "any pawn move"},
    {"Double pawn step", "a pawn two squares from its first square"},
    {"Deep pawn advance", "a pawn to the sixth rank or beyond"},
    {"Flank pawn", "an a- or h-pawn moves"},
    {"Knight outpost", "a knight to the fifth rank or beyond"},
    {"Fianchetto", "a bishop to b2, g2, b7 or g7"},
    {"Rook lift", "a rook to the third or fourth rank"},
    {"Rook to the 7th", "a rook to the seventh rank"},
    {"Queen move", "the queen moves"},
    {"King move", "the king moves, castling aside"},
    {"Retreat", "a piece moves back towards its own side"},
    {"Escape", "the man moved was attacked where it stood"},
    {"Into the enemy camp", "a man to the sixth rank or beyond"},
    {"Prophylactic", "a3, h3, b3, g3-style pawn moves and Kh1-style king moves"},
    {"Quiet", "neither capture nor check"},
    {"Promotion", "a pawn promotes"},
}};

// Labels are compared as plain text, so a label that is spelled differently from the classifier's
// own simply gives false, with no error.
bool has(const std::vector<std::string_view>& labels, std::string_view label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// A piece's worth in pawns; a pawn takes part in no trade of pieces.
int trade_value(PieceType type) {
    // The zero keeps pawns out of Exchange: pawn takes pawn would compare equal, but fails the
    // test for a value above zero.
    if (type == PieceType::Pawn) return 0;
    return positional::PAWN_UNIT_VALUES[static_cast<std::size_t>(chess::index_of(type))];
}

}  // namespace

// The kind must be a real one: Count is one past the last row, and the index is not checked.
const MoveKindInfo& info(MoveKind kind) { return INFO[static_cast<std::size_t>(kind)]; }

KindSet kinds_of(const chess::Board& board, chess::Move move, std::optional<chess::Move> previous) {
    // The candidate list holds just this move, so front() below is the row of the move itself.
    const fitted::CandidateLine line{move, 0};
    const fitted::FeatureRow row = fitted::candidate_features(board, std::span(&line, 1), previous, {}).front();
    // A feature counts as present whatever its size, as long as it is not exactly zero.
    const auto feature = [&row](CandidateFeature f) { return row[static_cast<std::size_t>(f)] != 0.0; };
    const auto attributes = positional::classify_move_attributes(board, move);
    const std::string_view primary = positional::classify_move_primary_type(board, move);
    // Both squares are read before the move is made: the mover still stands on its first square
    // and the man taken on the target square.
    const PieceType mover = board.piece_type_at(move.from());
    const PieceType taken = board.piece_type_at(move.to());

    KindSet kinds;
    const auto mark = [&kinds](MoveKind kind, bool on) { kinds.set(static_cast<std::size_t>(kind), on); };
    mark(MoveKind::Capture, feature(CandidateFeature::Capture));
    // Rook takes rook counts, as both values are equal and above zero; rook takes queen does not
    // unless the value table makes them equal.
    mark(MoveKind::Exchange, trade_value(taken) > 0 && trade_value(taken) == trade_value(mover));
    mark(MoveKind::Recapture, feature(CandidateFeature::Recapture));
    mark(MoveKind::Check, feature(CandidateFeature::Check));
    // Sacrifice and Prophylactic both rest on the one primary type, so a move can never have both,
    // while the attribute labels can hold together.
    mark(MoveKind::Sacrifice, primary == "sacrificing");
    mark(MoveKind::Castling, feature(CandidateFeature::Castle));
    mark(MoveKind::Development, feature(CandidateFeature::Develop));
    mark(MoveKind::PawnMove, feature(CandidateFeature::Pawn));
    mark(MoveKind::PawnDoublePush, feature(CandidateFeature::PawnDoublePush));
    mark(MoveKind::PawnAdvanceDeep, has(attributes, "pawn_advance_deep"));
    mark(MoveKind::FlankPawn, has(attributes, "flank_pawn"));
    mark(MoveKind::KnightOutpost, has(attributes, "knight_outpost"));
    mark(MoveKind::Fianchetto, has(attributes, "bishop_fianchetto"));
    mark(MoveKind::RookLift, has(attributes, "rook_lift"));
    mark(MoveKind::RookSeventh, has(attributes, "rook_seventh"));
    mark(MoveKind::QueenMove, feature(CandidateFeature::Queen));
    // Castling is taken out here, so a move is never counted both as a king move and as castling.
    mark(MoveKind::KingMove, feature(CandidateFeature::King) && !feature(CandidateFeature::Castle));
    mark(MoveKind::Retreat, feature(CandidateFeature::Backward) && mover != PieceType::Pawn);
    mark(MoveKind::Escape, feature(CandidateFeature::Escape));
    mark(MoveKind::IntoEnemyCamp, has(attributes, "aggressive"));
    mark(MoveKind::Prophylactic, primary == "prophylactic");
    mark(MoveKind::Quiet, has(attributes, "quiet"));
    mark(MoveKind::Promotion, feature(CandidateFeature::Promotion));
    return kinds;
}

}  // namespace ostrimel::report
