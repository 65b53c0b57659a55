// Arbitrary bytes as the analysis engine's output lines: the MultiPV reader,
// the relay rule and the candidate builder must neither crash nor hand out a
// move token with blanks in it or a rank that no line named.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chess/board.h"
#include "engine/candidates.h"
#include "platform/text.h"
#include "uci_client/info_line.h"

using namespace ostrimel;

[[noreturn]] static void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(strip(text.substr(start, end - start)));
        start = end + 1;
    }
    for (const auto& line : lines) {
        (void)uci_client::should_relay_info(line);
        const auto parsed = uci_client::parse_info_line(line, uci_client::InfoDetail::WithVariation);
        if (!parsed) continue;
        if (parsed->move.empty()) fail("empty move", line);
        for (const char c : parsed->move)
            if (is_space(c)) fail("blank inside the move", line);
    }
    static const chess::Board board;
    const auto by_number = uci_client::collect_multipv(lines);
    for (const auto& candidate : engine::candidates_from_lines(board, lines)) {
        if (!board.is_legal(candidate.move)) fail("illegal candidate", candidate.move.uci());
        if (!by_number.empty() && !by_number.contains(candidate.engine_rank)) fail("rank of no line", candidate.san);
    }
    return 0;
}
