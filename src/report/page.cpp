/*
 * Writes the personality report as one HTML string with its style sheet inside. render_page calls
 * the section functions in the order of the page; each reads the study or the optional inputs,
 * formats its own piece and returns it, and charts and boards come from the chart functions. The
 * study has to be there, while the model, the replay and the masters' view may be missing, in
 * which case their sections print a notice instead. Names and notes from the inputs go through
 * escape before they enter the markup. The functions share no changing state.
 */
#include "report/page.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "report/charts.h"
#include "report/svg.h"

namespace ostrimel::report {

namespace {

// Goes into the page as an argument of fmt::format, not as the format string, so its braces stay
// single. The class names are used as literals in the section functions below, so a renamed class
// has to be changed in both places.
constexpr std::string_view STYLE = R"css(
body{margin:0;background:#fbfbf9;color:#1f2328;font:14px/1.45 "DejaVu Sans",Helvetica,Arial,sans-serif}
main{max-width:1080px;margin:0 auto;padding:20px 24px 40px}
h1{font-size:30px;margin:0 0 2px;font-weight:700;letter-spacing:-.3px}
h2{font-size:19px;margin:34px 0 6px;padding-bottom:4px;border-bottom:2px solid #d9d6cf}
h3{font-size:15px;margin:12px 0 6px}
h3 span{font-weight:400;color:#666;font-size:13px}
p{margin:6px 0}
.lede{font-size:16px;color:#444;margin:0 0 6px}
.meta,.note,footer{color:#5b6168;font-size:12.5px}
.cards{display:grid;grid-template-columns:repeat(4,1fr);gap:10px;margin:14px 0 10px}
.card{background:#fff;border:1px solid #e2dfd8;border-radius:6px;padding:10px 12px}
.card b{display:block;font-size:24px;line-height:1.2}
.card span{color:#5b6168;font-size:12.5px}
ul.glance{margin:6px 0 0;padding-left:20px}
ul.glance li{margin:3px 0}
.his{color:#b23a2c;font-weight:600}
.eng{color:#2f6ea3;font-weight:600}
.boards{display:grid;grid-template-columns:96px repeat(6,1fr);gap:4px 2px;align-items:center;margin-top:8px}
.boards .colhead{text-align:center;font-weight:600}
.boards .colhead span{font-size:22px;font-weight:400;display:block;line-height:1}
.boards .rowhead{font-weight:600;text-align:right;padding-right:6px}
.boards figure{margin:0;text-align:center}
.boards figcaption{font-size:11px;color:#5b6168;margin-top:-2px}
svg{display:block;overflow:visible}
svg text{font-family:"DejaVu Sans",Helvetica,Arial,sans-serif;font-size:12px;fill:#1f2328}
svg text.coord{font-size:9px;fill:#777}
svg text.small{font-size:10.5px;fill:#555}
svg text.head{font-size:12px;fill:#444;font-weight:600}
svg text.num{font-size:12px;fill:#333}
svg text.strong{font-weight:700}
svg text.inbar{font-size:11.5px;fill:#1f2328}
svg text.inbar.light{fill:#fff}
.columns{display:grid;grid-template-columns:1fr 1fr;gap:26px}
table{border-collapse:collapse}
table.bars{width:100%}
table.bars td{padding:2px 4px;vertical-align:middle}
table.bars td.mv{white-space:nowrap;width:150px;font-weight:600}
table.bars td.mv.sub{font-weight:400;padding-left:18px}
table.bars td.bar{width:46%}
table.bars td.bar div{height:12px;background:#c4493a;border-radius:2px}
table.bars td.bar div.reply{background:#9d9d9d}
table.bars td.num{white-space:nowrap;text-align:right;color:#333;font-size:13px}
table.bars tr.group td{padding-top:8px;color:#444;font-weight:600}
table.data{margin:8px 0;font-size:13px}
table.data th,table.data td{padding:4px 10px;border-bottom:1px solid #e4e1da;text-align:right}
table.data th{background:#f1efe9;font-weight:600}
table.data td:first-child,table.data th:first-child{text-align:left}
table.data tr.first td{font-weight:600}
.params{display:grid;grid-template-columns:330px 1fr;gap:20px;align-items:start}
.params table.data td{text-align:left;vertical-align:top}
.missing{background:#fff6e0;border:1px solid #ecd9a5;padding:8px 12px;border-radius:6px}
footer{margin-top:36px;border-top:1px solid #d9d6cf;padding-top:10px}
footer code,.missing code{font-size:12px}
)css";

// An empty total gives 0 instead of a division by zero. The count may also be negative:
// clear_differences passes his count minus the engine's, and -30 of 1,000 gives -0.03.
double rate(long count, long of) { return of > 0 ? static_cast<double>(count) / static_cast<double>(of) : 0.0; }

// Plies count from 0 at the start position, even ones being White's: ply 0 gives "1.e4", ply 1
// gives "1…e5" and ply 2 gives "2.Nf3".
std::string move_text(std::size_t ply, std::string_view san) {
    return ply % 2 == 0 ? fmt::format("{}.{}", ply / 2 + 1, san) : fmt::format("{}\u2026{}", ply / 2 + 1, san);
}

// Names and glyphs are read with the same index as the piece maps of a PhaseTally, so all three
// must keep the order pawn to king.
constexpr std::array<std::string_view, PIECE_KINDS> PIECE_NAMES = {"Pawn", "Knight", "Bishop", "Rook", "Queen", "King"};
constexpr std::array<std::string_view, PIECE_KINDS> PIECE_GLYPHS = {"\u2659", "\u2658", "\u2657",
                                                                    "\u2656", "\u2655", "\u2654"};

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold for bytes outside ASCII.
std::string capitalised(std::string_view text) {
    std::string out(text);
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// --- at a glance ----------------------------------------------------------------

struct KindDifference {
    // The difference is in percentage points with its sign: above zero when he plays the kind more
    // often than the engine.
    MoveKind kind;
    double points;
};

// The kinds he makes more (or less) often than the engine, beyond the noise,
// the largest differences first.
std::vector<KindDifference> clear_differences(const PhaseTally& tally, bool more) {
    std::vector<KindDifference> out;
    for (std::size_t k = 0; k < MOVE_KINDS; ++k) {
        const PairedCount& c = tally.kinds[k];
        // Both counts are over the same positions, so one denominator serves: 300 of his against
        // 200 of the engine's in 1,000 positions makes 10 points.
        const double points = 100.0 * rate(c.his - c.engine, tally.positions);
        if (c.beyond_noise(KIND_Z) && (points > 0) == more) out.push_back({static_cast<MoveKind>(k), points});
    }
    // Sorted by size without the sign, so one rule serves both lists. The stable sort leaves equal
    // differences in the order of the enum, which keeps the page the same from run to run.
    std::stable_sort(out.begin(), out.end(), [](const KindDifference& a, const KindDifference& b) {
        return std::abs(a.points) > std::abs(b.points);
    });
    // The cut has to come after the sort, or it would keep the first four kinds of the enum
    // instead of the four largest differences.
    if (out.size() > 4) out.resize(4);
    return out;
}

// Joins the kinds as in a sentence: "A", "A and B", "A, B and C". An empty list gives an empty
// string, and glance_section leaves out the whole line in that case.
std::string kind_list(const std::vector<KindDifference>& kinds) {
    std::string out;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i > 0) out += i + 1 == kinds.size() ? " and " : ", ";
        out += fmt::format("{} ({} points)", escape(info(kinds[i].kind).label), signed_figure(kinds[i].points));
    }
    return out;
}

// Takes the first entry as the top move, so it relies on next_moves giving the most played move
// first. The share is among the games that have a move here: 60 of 100 gives 60%. An empty string
// means no game reaches this point, and the callers test for it.
std::string top_move(const Repertoire& rep, chess::Color color, const std::vector<std::string>& line, std::size_t ply) {
    const auto moves = rep.next_moves(color, line);
    if (moves.empty()) return {};
    long total = 0;
    for (const auto& m : moves) total += m.games;
    return fmt::format("<b>{}</b> ({})", escape(move_text(ply, moves.front().san)),
                       percent(rate(moves.front().games, total), 0));
}

// Builds the sentence from the parts that exist, so a player with games of one colour only still
// gets a proper one, and a player with none gets an empty string.
std::string openings_sentence(const Repertoire& rep) {
    std::vector<std::string> parts;
    if (const auto first = top_move(rep, chess::Color::White, {}, 0); !first.empty())
        parts.push_back(fmt::format("as White he opens {}", first));
    std::vector<std::string> answers;
    // In his games as Black the first move belongs to the opponent, so this loop runs over White's
    // moves and asks for his reply at ply 1.
    for (const auto& white : rep.next_moves(chess::Color::Black, {})) {
        // The limit counts answers found, not moves looked at: a first move to which no reply is
        // recorded is passed over and does not use up a place.
        if (answers.size() == 2) break;
        const auto reply = top_move(rep, chess::Color::Black, {white.san}, 1);
        if (!reply.empty()) answers.push_back(fmt::format("{} with {}", escape(move_text(0, white.san)), reply));
    }
    if (!answers.empty()) {
        std::string text = "as Black he answers ";
        for (std::size_t i = 0; i < answers.size(); ++i) text += (i > 0 ? " and " : "") + answers[i];
        parts.push_back(text);
    }
    if (parts.empty()) return {};
    std::string text = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) text += "; " + parts[i];
    // The capital is set only after joining, because either colour's part can come first.
    return capitalised(text) + ".";
}

// Puts both texts in as they are, so a caller has to escape whatever comes from an input.
std::string card(std::string_view figure, std::string_view what) {
    return fmt::format(R"(<div class="card"><b>{}</b><span>{}</span></div>)", figure, what);
}

// Sums up the study in four figures and a short list. Each list item is written only when it has
// something to say, so a small or one-sided study gives a shorter list and not one full of zeros.
std::string glance_section(const PageInput& in) {
    const Study& study = *in.study;
    const PhaseTally total = study.style.total();
    std::string out = R"(<section id="glance"><div class="cards">)";
    out += card(
        thousands(study.coverage.games_studied()),
        fmt::format("games studied ({} as White, {} as Black)", thousands(study.repertoire.games(chess::Color::White)),
                    thousands(study.repertoire.games(chess::Color::Black))));
    out += card(percent(rate(total.agreed, total.positions)),
                fmt::format("of his {} moves were the engine's first choice", thousands(total.positions)));
    out += card(fmt::format("{:.1f} cp", total.average_loss()), "given away per move against the engine's best line");
    // Both halves of this card test the model, so a personality without one shows a dash with "not
    // fitted" and the row still has its four cards.
    out += card(in.model ? percent(in.model->style_weight, 0) : "\u2013",
                in.model ? "style weight of the fitted choice" : "not fitted");
    out += "</div><ul class=\"glance\">";
    std::vector<std::string> agreement;
    for (const ReportPhase phase : ALL_REPORT_PHASES) {
        const PhaseTally& t = study.style.phase(phase);
        // A phase without positions is left out, since rate would show it as 0% agreement.
        if (t.positions > 0)
            agreement.push_back(
                fmt::format("{} in the {}", percent(rate(t.agreed, t.positions), 0), phase_name(phase)));
    }
    if (!agreement.empty()) {
        std::string text;
        for (std::size_t i = 0; i < agreement.size(); ++i) text += (i > 0 ? ", " : "") + agreement[i];
        out += fmt::format("<li>He plays the engine's first choice {}.</li>", text);
    }
    // The same tally is asked twice, once for each sign, so a kind can stand in only one of the
    // two lists.
    const auto more = clear_differences(total, true), less = clear_differences(total, false);
    if (!more.empty())
        out += fmt::format("<li>More often than the engine: <span class=\"his\">{}</span>.</li>", kind_list(more));
    if (!less.empty())
        out += fmt::format("<li>Less often than the engine: <span class=\"eng\">{}</span>.</li>", kind_list(less));
    // Written only when both lists are empty; with one of them filled, the other is passed over in
    // silence.
    if (more.empty() && less.empty())
        out += "<li>No kind of move sets him apart from the engine beyond the noise.</li>";
    std::vector<std::string> big;
    for (const ReportPhase phase : ALL_REPORT_PHASES) {
        const PhaseTally& t = study.style.phase(phase);
        // The share is taken of the scored moves, not of all positions, because moves without a
        // score are counted apart and belong to no loss class.
        if (t.loss_moves > 0)
            big.push_back(fmt::format(
                "{} in the {}", percent(rate(t.loss_classes[3] + t.loss_classes[4], t.loss_moves)), phase_name(phase)));
    }
    if (!big.empty()) {
        std::string text;
        for (std::size_t i = 0; i < big.size(); ++i) text += (i > 0 ? ", " : "") + big[i];
        out += fmt::format("<li>Moves giving away more than 30 cp: {}.</li>", text);
    }
    if (const auto openings = openings_sentence(study.repertoire); !openings.empty())
        out += fmt::format("<li>{}</li>", openings);
    out += "</ul></section>\n";
    return out;
}

// --- sections ---------------------------------------------------------------------

std::string squares_section(const Study& study) {
    // The grid has seven columns, one for the phase and six for the men. The cells carry no
    // position of their own, so they have to be written row by row in exactly this number and
    // order.
    std::string out = R"(<section id="squares"><h2>1. Where he puts his pieces</h2>)";
    // The 1,152 squares are 3 phases times 6 men times 64 squares, and one in a thousand of them
    // is about one. The figure stands in the text, so it has to be changed by hand if phases or
    // the noise level change.
    out += fmt::format(
        "<p class=\"note\">Destination squares of his moves minus those of the engine's first choice in the same "
        "positions, per 1,000 of his moves in the phase; <span class=\"his\">red</span>: he goes there more often, "
        "<span class=\"eng\">blue</span>: the engine does. A dot marks a difference beyond the noise (McNemar at "
        "99.9%: about one of the 1,152 squares by chance). "
        "Boards are seen from his side: his games as Black are mirrored, so his men start on ranks 1 and 2. Under "
        "each board: his moves with that man / the engine's. Hover a square for its counts.</p>");
    out += heat_legend();
    // The empty div fills the corner above the phase names; without it each heading would slip one
    // column to the left.
    out += R"(<div class="boards"><div></div>)";
    for (std::size_t p = 0; p < PIECE_KINDS; ++p)
        out += fmt::format(R"(<div class="colhead"><span>{}</span>{}</div>)", PIECE_GLYPHS[p], PIECE_NAMES[p]);
    for (const ReportPhase phase : ALL_REPORT_PHASES) {
        const PhaseTally& t = study.style.phase(phase);
        out += fmt::format(R"(<div class="rowhead">{}<br><span class="note">{} moves</span></div>)",
                           capitalised(phase_name(phase)), thousands(t.positions));
        for (std::size_t p = 0; p < PIECE_KINDS; ++p) {
            const SquareMap& map = t.pieces[p];
            out += "<figure>";
            // The board also gets the phase's number of moves, the base for its figures per 1,000
            // moves, since a map holds only the counts of one man.
            out += heat_board(map, t.positions, fmt::format("{} moves in the {}", PIECE_NAMES[p], phase_name(phase)));
            out += fmt::format("<figcaption>{} / {}</figcaption></figure>", thousands(map.his_moves),
                               thousands(map.engine_moves));
        }
    }
    out += "</div></section>\n";
    return out;
}

// Works on all phases together. The kinds overlap, a capture that gives check counting under both,
// so the shares are not meant to add up to 100%.
std::string kinds_section(const Study& study) {
    const PhaseTally total = study.style.total();
    std::string out = R"(<section id="kinds"><h2>2. The moves he prefers and avoids</h2>)";
    out += fmt::format(
        "<p class=\"note\">Share of his {} moves of each kind (<span class=\"his\">red</span>) against the share of "
        "the engine's first choices in the same positions (<span class=\"eng\">blue</span>), most preferred first. "
        "Bold: the difference is beyond the noise (McNemar at 99%). Right: his moves / the engine's of that kind. "
        "Hover a row for its meaning and counts.</p>",
        thousands(total.positions));
    out += kinds_chart(total);
    out += "</section>\n";
    return out;
}

// Adds one table row per move, up to the limit, and one for the rest. The shares are of the total
// handed in, not of the sum of the listed moves. With sub the rows are indented and grey, which
// marks the opponent's replies; without it they are red, for his own moves.
void repertoire_rows(std::string& out, const std::vector<LineCount>& moves, long total, std::size_t ply,
                     std::size_t limit, bool sub) {
    long shown = 0;
    for (std::size_t i = 0; i < moves.size() && i < limit; ++i) {
        const double share = rate(moves[i].games, total);
        out += fmt::format(R"(<tr><td class="mv{}">{}</td><td class="bar"><div{} style="width:{:.1f}%"></div></td>)"
                           R"(<td class="num">{} &middot; {}</td></tr>)",
                           sub ? " sub" : "", escape(move_text(ply, moves[i].san)), sub ? R"( class="reply")" : "",
                           100.0 * share, thousands(moves[i].games), percent(share));
        shown += moves[i].games;
    }
    // The last row covers all games not listed above: with 100 games and rows of 50 and 20, it
    // shows 30 games and 30%. That includes games that have no move at this ply, so the rows
    // always account for the whole total.
    if (shown < total)
        out += fmt::format(
            R"(<tr><td class="mv{}">others</td><td class="bar"><div class="reply" style="width:{:.1f}%"></div></td>)"
            R"(<td class="num">{} &middot; {}</td></tr>)",
            sub ? " sub" : "", 100.0 * rate(total - shown, total), thousands(total - shown),
            percent(rate(total - shown, total)));
}

// His own first moves come first, as shares of all his games with White; then, for up to three of
// them, the opponent's replies as shares of the games with that move.
std::string white_panel(const Repertoire& rep) {
    const long games = rep.games(chess::Color::White);
    std::string out =
        fmt::format(R"(<div><h3>As White <span>{} games</span></h3><table class="bars">)", thousands(games));
    const auto first = rep.next_moves(chess::Color::White, {});
    out += R"(<tr class="group"><td colspan="3">his first moves:</td></tr>)";
    repertoire_rows(out, first, games, 0, 5, false);
    for (std::size_t i = 0; i < first.size() && i < 3; ++i) {
        out += fmt::format(R"(<tr class="group"><td colspan="3">after {} &middot; {} games, the replies:</td></tr>)",
                           escape(move_text(0, first[i].san)), thousands(first[i].games));
        // The total here is the number of games with this first move, so the replies are measured
        // within that group and not against all his White games.
        repertoire_rows(out, rep.next_moves(chess::Color::White, {first[i].san}), first[i].games, 1, 3, true);
    }
    out += "</table></div>";
    return out;
}

// Here the opponent moves first, so White's moves are only group headings with their share of his
// games, and the bars under them are his own answers.
std::string black_panel(const Repertoire& rep) {
    const long games = rep.games(chess::Color::Black);
    std::string out =
        fmt::format(R"(<div><h3>As Black <span>{} games</span></h3><table class="bars">)", thousands(games));
    const auto first = rep.next_moves(chess::Color::Black, {});
    for (std::size_t i = 0; i < first.size() && i < 4; ++i) {
        out += fmt::format(R"(<tr class="group"><td colspan="3">against {} &middot; {} games ({}):</td></tr>)",
                           escape(move_text(0, first[i].san)), thousands(first[i].games),
                           percent(rate(first[i].games, games)));
        // The answers are at ply 1 like the replies in white_panel, but they are his moves, so sub
        // is false and the bars are red.
        repertoire_rows(out, rep.next_moves(chess::Color::Black, {first[i].san}), first[i].games, 1, 4, false);
    }
    out += "</table></div>";
    return out;
}

std::string openings_section(const Study& study) {
    std::string out = R"(<section id="openings"><h2>3. His openings</h2>)";
    // The paragraph is left open here, so that the sentence about other starting positions can
    // still join it before the closing tag.
    out +=
        "<p class=\"note\">The first moves of his games from the start position, with the number of games and "
        "their share. <span class=\"his\">Red</span>: his own moves; grey: the opponent's.";
    if (study.repertoire.other_starts() > 0)
        out += fmt::format(" {} games that began from another position are not counted.",
                           thousands(study.repertoire.other_starts()));
    out += "</p>";
    out +=
        fmt::format(R"(<div class="columns">{}{}</div>)", white_panel(study.repertoire), black_panel(study.repertoire));
    out += "</section>\n";
    return out;
}

// Shows the same loss tallies twice, as a chart of shares and as a table of counts. Moves that
// could not be scored have a column of their own, so they are not mistaken for moves that lose
// nothing.
std::string loss_section(const Study& study) {
    std::string out = R"(<section id="loss"><h2>4. How much evaluation he gives away</h2>)";
    out +=
        "<p class=\"note\">Centipawns his move gives away against the engine's best line in the same position "
        "(scores held to \u00b11000, mates counted so), as shares of his moves per phase. His move is scored by "
        "its own line, or by its own search when the engine did not list it; the engine's first choice gives "
        "away nothing by this measure.</p>";
    out += loss_chart(study.style);
    out += R"(<table class="data"><tr><th>phase</th>)";
    // The headings and the cells of each row run over the same number of classes, which keeps the
    // columns in line when a class is added.
    for (std::size_t c = 0; c < LOSS_CLASSES; ++c) out += fmt::format("<th>{} cp</th>", loss_class_label(c));
    out += "<th>moves</th><th>average</th><th>not scored</th></tr>";
    const auto row = [&out](std::string_view name, const PhaseTally& t) {
        out += fmt::format("<tr><td>{}</td>", name);
        for (std::size_t c = 0; c < LOSS_CLASSES; ++c) out += fmt::format("<td>{}</td>", thousands(t.loss_classes[c]));
        out += fmt::format("<td>{}</td><td>{:.1f} cp</td><td>{}</td></tr>", thousands(t.loss_moves), t.average_loss(),
                           thousands(t.loss_unknown));
    };
    for (const ReportPhase phase : ALL_REPORT_PHASES) row(phase_name(phase), study.style.phase(phase));
    // This average comes from the total tally, not from averaging the three rows above, which
    // would give a short phase as much weight as a long one.
    row("all", study.style.total());
    out += "</table></section>\n";
    return out;
}

// A plan with 1 deep line, a share of 0.6 and 10 wide lines reads "two stages: 1 line with 60% of
// the nodes, then 10 lines with the rest". A plan of one stage uses only the wide number.
std::string plan_text(const uci_client::SearchPlan& plan) {
    if (!plan.two_stage()) return fmt::format("one search of {} lines", plan.wide_multipv);
    return fmt::format("two stages: {} line{} with {:.0f}% of the nodes, then {} lines with the rest",
                       plan.deep_multipv, plan.deep_multipv == 1 ? "" : "s", 100.0 * plan.deep_share,
                       plan.wide_multipv);
}

// Without a model the section still appears, with the caller's note on why, and returns early with
// its tags closed.
std::string model_section(const PageInput& in) {
    std::string out = R"(<section id="model"><h2>5. The fitted choice</h2>)";
    if (!in.model) {
        out += fmt::format(R"(<p class="missing">{}</p></section>)", escape(in.model_note));
        return out + "\n";
    }
    const fitted::FittedModel& m = *in.model;
    out +=
        "<p class=\"note\">The personality's conditional-logit model of his choice among the engine's lines "
        "(<code>fitted_decision</code>; docs/learning.md). A candidate's utility is the sum of its features "
        "times these weights; the engine plays the candidate of highest utility within the loss limit. "
        "Positive weights (<span class=\"his\">red</span>) draw him to such moves, negative ones "
        "(<span class=\"eng\">blue</span>) keep him away.</p>";
    out += R"(<div class="params"><table class="data">)";
    // Writes name, value and meaning as they are, so the rows below pass only fixed texts and
    // formatted numbers.
    const auto row = [&out](std::string_view name, const std::string& value, std::string_view meaning) {
        out += fmt::format("<tr><td><b>{}</b></td><td>{}<br><span class=\"note\">{}</span></td></tr>", name, value,
                           meaning);
    };
    row("Style weight", percent(m.style_weight, 0),
        "the share of the style features in the spread of the utilities: the Style Weight option's default");
    row("Loss limit", fmt::format("{} cp", m.max_loss_cp),
        "no candidate giving away more than this against the first line is played");
    // Zero means that no book is played. The value and its explanation test the same field, so
    // they cannot disagree.
    row("Opening book", m.book_last_fullmove > 0 ? fmt::format("to move {}", m.book_last_fullmove) : "not played",
        m.book_last_fullmove > 0 ? "his most frequent move in a known position is played without a search"
                                 : "his moves from other games count through the repertoire features");
    row("Search plan", plan_text(m.search), "how the analysis engine's lines are asked for");
    // A penalty of zero stands for "not recorded" and is never printed as a number.
    row("Penalty", m.penalty > 0 ? fmt::format("{:g}", m.penalty) : "not recorded",
        m.penalty > 0 ? "strength of the L2 penalty on the weights, chosen by cross-validation"
                      : "this personality was learned before the penalty was kept in the document");
    out += "</table>";
    out += weights_chart(m);
    out += "</div></section>\n";
    return out;
}

// A phase with no positions shows a dash, since 0% would read as a setting that never found his
// move.
std::string match_cell(const evaluation::MatchCount& c) {
    if (c.positions == 0) return "\u2013";
    return fmt::format("{} <span class=\"note\">({})</span>", percent(rate(c.matches, c.positions)),
                       thousands(c.positions));
}

// The stored differences are fractions, so 0.05 becomes 5 points. Without a value the cell stays
// empty, as for the first setting, which has nothing to be compared with.
std::string paired_cell(const std::optional<evaluation::PairedDifference>& d) {
    if (!d) return "";
    return fmt::format("{} [{}, {}]", signed_figure(100 * d->difference), signed_figure(100 * d->low),
                       signed_figure(100 * d->high));
}

// Shows the replay's figures for each setting. The first setting is the baseline: the text and the
// last column heading name it and its row is bold, so the order of the settings matters and there
// must be at least one.
std::string fidelity_section(const PageInput& in) {
    std::string out = R"(<section id="fidelity"><h2>6. Held-out fidelity</h2>)";
    if (!in.fidelity) {
        out +=
            "<p class=\"missing\">No replay was given, so the held-out fidelity is not shown. Run "
            "<code>build/ostrimel_eval replay ... --json FILE</code> on games the personality was not learned "
            "from, and pass the file with <code>--replay FILE</code>.</p></section>\n";
        return out;
    }
    const Fidelity& f = *in.fidelity;
    out += fmt::format(
        "<p class=\"note\">Top-1: how often each setting played his move, on {} positions of {} games he played "
        "that the personality never saw ({}; after {} plies; {}). Against {}: the difference on the same positions "
        "with its 95% interval. Given away: cp per move against the engine's ten lines.",
        thousands(f.positions), thousands(f.games), escape(f.pgn), f.skip_plies, escape(f.limit),
        escape(f.settings.front().name));
    // The names are compared exactly, so another spelling of the same player also brings up the
    // note. A replay that names no player is not checked.
    if (!f.player.empty() && f.player != in.player_query)
        out += fmt::format(" <b>Note: the replay was run for \u201c{}\u201d, this report for \u201c{}\u201d.</b>",
                           escape(f.player), escape(in.player_query));
    out += "</p>";
    out +=
        fmt::format(R"(<table class="data"><tr><th>setting</th><th>top-1 [95%]</th><th>opening</th><th>middlegame</th>)"
                    R"(<th>endgame</th><th>given away</th><th>against {}</th></tr>)",
                    escape(f.settings.front().name));
    for (std::size_t s = 0; s < f.settings.size(); ++s) {
        const FidelitySetting& setting = f.settings[s];
        // The interval is worked out here from the two counts, and its rate is printed with it, so
        // the figure and its limits come from the same numbers.
        const auto all = evaluation::wilson_interval(setting.all.matches, setting.all.positions);
        out += fmt::format("<tr{}><td>{}</td><td>{} [{}\u2013{}]</td>", s == 0 ? R"( class="first")" : "",
                           escape(setting.name), percent(all.rate), percent(all.low), percent(all.high));
        // The phases have no names in the cells: their order has to match the headings opening,
        // middlegame and endgame written above.
        for (const auto& phase : setting.phases) out += fmt::format("<td>{}</td>", match_cell(phase));
        out += fmt::format("<td>{:.1f} cp</td><td>{}</td></tr>", setting.given_away_cp,
                           paired_cell(setting.against_first));
    }
    out += "</table>";
    out += fidelity_chart(f);
    out += "</section>\n";
    return out;
}

// Beyond this many standard errors a difference of his rate is marked (99%).
constexpr double MARKED_Z = 2.58;

// Compares his moves with the masters' model in two tables: first by phase, how often and how
// strongly the model favours his move, then by kind of move over all phases. The personal model's
// figures are added to the first table only when the view has them.
std::string model_view_section(const PageInput& in) {
    std::string out = R"(<section id="masters-model"><h2>7. Where he differs from the masters' model</h2>)";
    if (!in.model_view) {
        out += fmt::format(R"(<p class="missing">{}</p></section>)", escape(in.model_view_note));
        return out + "\n";
    }
    const ModelView& view = *in.model_view;
    out +=
        "<p class=\"note\">The masters' move model is a network trained on the moves of 22 masters; it says how "
        "likely a master is to play each move of a position. Below: how often his move is its first choice, per "
        "phase";
    if (view.personal) out += " (and his personal model's, the same network tuned on his own games)";
    out += ", and which kinds of move he plays more or less often than it expects in the same positions.</p>";
    out += "<table class=\"data\"><tr><th>phase</th><th>his moves</th><th>masters' model's first choice</th>";
    // The heading depends on the same flag as the cell in each row; if one were changed alone, the
    // columns would no longer line up.
    if (view.personal) out += "<th>his personal model's</th>";
    out += "<th>mean log-probability (masters'";
    out += view.personal ? " / personal)</th></tr>" : ")</th></tr>";
    const auto row = [&](std::string_view name, const ModelPhase& p) {
        out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td>", name, thousands(p.positions),
                           percent(rate(p.masters_top, p.positions)));
        if (view.personal) out += fmt::format("<td>{}</td>", percent(rate(p.personal_top, p.positions)));
        // The log-probabilities are stored as sums and divided here. Taking at least 1 as divisor
        // makes a phase without moves show 0.00 and not a division by zero.
        const double n = std::max<double>(1.0, static_cast<double>(p.positions));
        out += view.personal
                   ? fmt::format("<td>{:.2f} / {:.2f}</td></tr>", p.masters_log_prob / n, p.personal_log_prob / n)
                   : fmt::format("<td>{:.2f}</td></tr>", p.masters_log_prob / n);
    };
    for (const ReportPhase phase : ALL_REPORT_PHASES)
        row(phase_name(phase), view.phases[static_cast<std::size_t>(phase)]);
    const ModelPhase total = view.total();
    row("all", total);
    out += "</table>";

    // The index is kept because the list is sorted later, after which the place in the list no
    // longer tells the kind. His and expected are shares from 0 to 1.
    struct Kind {
        std::size_t index;
        double his, expected;
        bool marked;
    };
    std::vector<Kind> kinds;
    const double n = static_cast<double>(total.positions);
    // The test on n stops the loop before its first division when there are no moves; the table
    // then has only its heading row.
    for (std::size_t k = 0; k < MOVE_KINDS && n > 0; ++k) {
        const double his = static_cast<double>(total.his[k]) / n, expected = total.expected[k] / n;
        // The usual standard error of a share, with the model's expectation as the true rate. For
        // 1,000 moves and 20% expected it is about 1.26 points, so the mark starts near 3.3: a
        // share of 24% is marked and 22% is not. The floor keeps the root defined when rounding
        // takes an expected share a hair above 1.
        const double se = std::sqrt(std::max(1e-12, expected * (1.0 - expected) / n));
        // Drops a kind he never played and of which the model expected less than half a move in
        // all. A kind he never played but was expected to play stays in, since avoiding it says
        // something about him.
        if (total.his[k] == 0 && total.expected[k] < 0.5) continue;
        kinds.push_back({k, his, expected, std::abs(his - expected) > MARKED_Z * se});
    }
    // Ordered by the size of the difference, not by its certainty, so an unmarked kind can stand
    // above a marked one.
    std::stable_sort(kinds.begin(), kinds.end(), [](const Kind& a, const Kind& b) {
        return std::abs(a.his - a.expected) > std::abs(b.his - b.expected);
    });
    out +=
        "<p class=\"note\">Kinds of move, largest difference first: his share of moves of the kind, and the share "
        "the masters' model expects of him (its probabilities summed over the moves of that kind). Bold: beyond "
        "the noise of his number of moves (99%).</p>";
    out +=
        "<table class=\"data\"><tr><th>kind</th><th>his share</th><th>masters' model</th><th>difference</th>"
        "<th>his moves</th></tr>";
    for (const Kind& k : kinds) {
        const MoveKindInfo& kind = info(static_cast<MoveKind>(k.index));
        // The sign is always printed: a share of 24% against 20% expected gives "+4.0 points".
        const std::string diff = fmt::format("{:+.1f} points", 100.0 * (k.his - k.expected));
        // The kind's meaning goes into the title attribute, which browsers show when the mouse
        // rests on the row.
        out += fmt::format(R"(<tr title="{}"><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>)",
                           escape(kind.meaning), escape(kind.label), percent(k.his), percent(k.expected),
                           k.marked ? "<b>" + diff + "</b>" : diff, thousands(total.his[k.index]));
    }
    out += "</table></section>\n";
    return out;
}

// Lists what the report was made from and how much of it could be used, so that a reader can judge
// the figures above. Gaps in the cache are named only when there are some.
std::string footer(const PageInput& in) {
    const Coverage& c = in.study->coverage;
    std::string pgns;
    for (std::size_t i = 0; i < in.pgn_names.size(); ++i) pgns += (i > 0 ? ", " : "") + escape(in.pgn_names[i]);
    std::string out = "<footer><p><b>Inputs.</b> ";
    // The bracket opened here is closed by the text that starts with "):" below, which leaves room
    // for the held-out remark in between.
    out += fmt::format("Games: {} (player \u201c{}\u201d", pgns, escape(in.player_query));
    if (in.hold_out_every > 0) out += fmt::format(", one game in {} held out as the learning did", in.hold_out_every);
    out +=
        fmt::format("): {} read, {} of his, {} studied, {} skipped. ", thousands(c.games.games_read),
                    thousands(c.games.games_of_player), thousands(c.games_studied()), thousands(c.games.games_skipped));
    out += fmt::format("Personality: {}. Analyses: {} under \u201c{}\u201d. ", escape(in.personality_name),
                       escape(in.cache_name), escape(c.budget_key));
    if (!in.fidelity_name.empty()) out += fmt::format("Replay: {}. ", escape(in.fidelity_name));
    out += "</p><p><b>Coverage.</b> ";
    out += fmt::format("{} of his moves; {} with the engine's lines", thousands(c.positions), thousands(c.studied()));
    // Moves without the engine's lines are missing from the comparisons altogether, unlike the
    // unscored moves below, which are missing only from the loss figures. That is why this gap is
    // in bold.
    if (c.without_lines > 0)
        out += fmt::format(", <b>{} ({}) missing from the cache and left out</b>", thousands(c.without_lines),
                           percent(rate(c.without_lines, c.positions)));
    out += ". ";
    if (c.loss_unknown > 0)
        out += fmt::format(
            "{} of his moves outside the engine's lines have no search of their own in the cache: they "
            "count everywhere but in the evaluation given away. ",
            thousands(c.loss_unknown));
    out +=
        "</p><p>Made by <code>build/ostrimel_report</code>. Phases as the evaluation counts them: the opening "
        "to move 10, the endgame from six pieces (queens, rooks, bishops, knights) left, the middlegame between."
        "</p></footer>";
    return out;
}

}  // namespace

// Reads the study through its pointer without a test, so the caller must set it. The returned
// string is the complete document, ready to be written to a file.
std::string render_page(const PageInput& in) {
    const Study& study = *in.study;
    // The character set has to be declared, as the text holds dashes, curly quotes and chess
    // glyphs outside ASCII.
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    out += fmt::format("<title>{} \u2013 playing style</title><style>{}</style></head><body><main>\n", escape(in.title),
                       STYLE);
    out += fmt::format(
        "<header><h1>{}</h1><p class=\"lede\">How his moves differ from the analysis engine's "
        "first choice \u2013 an Ostrimel personality report</p>",
        escape(in.title));
    out += fmt::format(
        "<p class=\"meta\">{} games of his, {} of his moves compared with the engine's first choice "
        "({}).</p></header>\n",
        thousands(study.coverage.games_studied()), thousands(study.coverage.studied()),
        escape(study.coverage.budget_key));
    // The numbers 1 to 7 are written into the headings of the section functions, so these calls
    // must stay in this order. A section whose input is missing still prints its heading, so no
    // number is skipped.
    out += glance_section(in);
    out += squares_section(study);
    out += kinds_section(study);
    out += openings_section(study);
    out += loss_section(study);
    out += model_section(in);
    out += fidelity_section(in);
    out += model_view_section(in);
    out += footer(in);
    out += "\n</main></body></html>\n";
    return out;
}

}  // namespace ostrimel::report
