/*
 * Double-checks a chosen move with one short engine search and swaps in the engine's move when the
 * chosen one falls too far behind. verify_move_safety first runs the tests that can settle the
 * matter without a search, then hands over to run_verification, which sends the commands, collects
 * the reply lines and compares the scores. The MultiPV option is shared with the candidate search,
 * so it is set back on the normal path and again after a failure. A reply that lacks a move or a
 * score, names no legal move or ends in a std::exception leaves the chosen move standing.
 */
#include "handset/verification.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "platform/log.h"
#include "uci_client/connection.h"
#include "uci_client/search.h"
#include "uci_client/search_plan.h"

namespace ostrimel::handset {

using chess::Board;
using chess::Move;

namespace {

// "bestmove e2e4 ponder e7e5" gives "e2e4"; a bare "bestmove" gives no value, so the reader keeps
// the move it already had.
std::optional<std::string> second_token(const std::string& line) {
    std::istringstream words(line);
    std::string first;
    std::string second;
    if (words >> first >> second) return second;
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number of the first "score cp N" (N an optional minus and digits), as
// the search "score cp (-?\d+)" finds it. Scores beyond what an engine can
// report are a garbled line, not a score: refusing them keeps the loss
// arithmetic far from overflow.
std::optional<long long> score_cp_of(std::string_view line) {
    constexpr std::string_view KEY = "score cp ";
    // A key with no digits behind it is passed over and the search goes on after it. For "score cp
    // -35 nodes 9" the sign takes one character, end stops at 3 and the value is -35.
    for (auto at = line.find(KEY); at != std::string_view::npos; at = line.find(KEY, at + 1)) {
        const std::string_view rest = line.substr(at + KEY.size());
        const std::size_t sign = !rest.empty() && rest[0] == '-' ? 1 : 0;
        std::size_t end = sign;
        while (end < rest.size() && is_digit(rest[end])) ++end;
        if (end == sign) continue;
        int value = 0;
        const auto [last, error] = std::from_chars(rest.data(), rest.data() + end, value);
        if (error != std::errc() || last != rest.data() + end)
            throw std::out_of_range(fmt::format("verification score out of range: {}", rest.substr(0, end)));
        return value;
    }
    return std::nullopt;
}

// The verification move when the engine's reply names a legal move; a null
// move ("0000") is no move to play.
std::optional<Move> legal_reply_move(const Board& board, const std::string& text) {
    const auto parsed = board.parse_uci(text);
    if (!parsed.move || parsed.move->is_null() || !board.is_legal(*parsed.move)) return std::nullopt;
    return parsed.move;
}

void restore_multipv(uci_client::Connection& client) {
    client.send(fmt::format("setoption name MultiPV value {}", uci_client::MULTI_PV));
}

Move run_verification(uci_client::Connection& client, const Board& board, const MoveCandidate& selected,
                      std::optional<long long> nodes) {
    client.send("setoption name MultiPV value 1");
    client.send(uci_client::position_command(board));
    // A limit of 10000 nodes verifies with 2500; a limit of 3 divides to 0 and is raised to 1.
    if (nodes)
        client.send(fmt::format("go nodes {}", std::max(1LL, *nodes / VERIFY_NODE_DIVISOR)));
    else
        client.send(fmt::format("go depth {}", VERIFY_DEPTH));
    const auto lines = client.wait_for("bestmove", VERIFY_WAIT_SECONDS).lines;
    // Set back before the lines are read, so that a garbled score that throws below finds the
    // option already restored.
    restore_multipv(client);

    const VerificationReply reply = read_verification_reply(lines);
    if (!reply.move || !reply.score_cp) return selected.move;
    // The selected move is not searched again: its score from the candidate search is held against
    // the new best, so both must be from the same side's view. With -20 against 130 the loss is
    // 150 and the move stays; against 131 it is replaced.
    const long long loss = *reply.score_cp - selected.eval_cp();
    log::info("VERIFY: style={} ({}cp) vs verify_best={} ({}cp) -> loss={}cp", selected.san, selected.eval_cp(),
              *reply.move, *reply.score_cp, loss);
    if (loss <= VERIFY_MAX_LOSS_CP) return selected.move;
    const auto fallback = legal_reply_move(board, *reply.move);
    if (!fallback) return selected.move;
    log::warning("VERIFY OVERRIDE: {} loses {}cp, falling back to {}", selected.san, loss, board.san(*fallback));
    return *fallback;
}

}  // namespace

VerificationReply read_verification_reply(const std::vector<std::string>& lines) {
    VerificationReply reply;
    for (const auto& line : lines) {
        if (line.starts_with("bestmove")) {
            if (auto move = second_token(line)) reply.move = std::move(move);
        } else if (line.starts_with("info") && line.find("score cp") != std::string::npos) {
            if (auto score = score_cp_of(line)) reply.score_cp = score;
        }
    }
    return reply;
}

Move verify_move_safety(uci_client::Connection& client, const Board& board, const MoveCandidate& selected,
                        const MoveCandidate& engine_best, long long time_left_ms, std::optional<long long> nodes) {
    // A node-limited decision ignores the clock, so that the time left cannot change its outcome.
    if (!nodes && time_left_ms < VERIFY_MIN_TIME_LEFT_MS) {
        log::debug("VERIFY: Skipped (time pressure)");
        return selected.move;
    }
    if (selected.move == engine_best.move) {
        log::debug("VERIFY: Skipped (already engine best)");
        return selected.move;
    }
    // Widened before subtracting, so that two extreme int scores cannot overflow.
    const long long gap = std::llabs(static_cast<long long>(selected.eval_cp()) - engine_best.eval_cp());
    if (gap <= VERIFY_MAX_SKIPPED_GAP_CP) {
        log::debug("VERIFY: Skipped (only {}cp gap)", gap);
        return selected.move;
    }
    if (!client.ready()) return selected.move;
    if (!client.can_search()) {
        log::debug("VERIFY: Skipped (the decision's search time is spent)");
        return selected.move;
    }

    try {
        return run_verification(client, board, selected, nodes);
    } catch (const std::exception& e) {
        log::error("VERIFY ERROR: {}", e.what());
        // The next candidate search needs all ten lines again.
        try {
            // The connection may be what failed, so this send can throw too; its own try block
            // keeps that from replacing the selected move's return.
            restore_multipv(client);
        } catch (const std::exception& reset_error) {
            log::debug("MultiPV not set back after the failed verification: {}", reset_error.what());
        }
        return selected.move;
    }
}

}  // namespace ostrimel::handset
