/*
 * Turns tallies, fitted weights and replay figures into SVG text, with every chart laid out by
 * hand in pixels. Each chart function builds an Svg of its own, works out rows and a height before
 * creating it, then draws and returns finish(); fidelity_chart returns empty text when it has no
 * rows. Nothing is kept between calls, so the charts can be made in any order. Within one chart
 * the order of calls matters, because SVG paints later elements over earlier ones: stripes and
 * grid lines come first, then bars and figures.
 */
#include "report/charts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "report/svg.h"

namespace ostrimel::report {

namespace {

using fitted::CandidateFeature;

// Indexed by the value of CandidateFeature, so the labels must stand in the order of its
// enumerators. The compiler rejects a surplus label and the assertion below catches a shortage,
// but two labels swapped would simply name the wrong weights.
constexpr std::array<std::string_view, fitted::CANDIDATE_FEATURES> FEATURE_LABELS = {
    "Loss (pawns)",
    "Loss, square root",
    "Gives nothing away",
    "Engine's 1st line",
    "Engine's 2nd line",
    "Engine's 3rd line",
    "Engine's 4th line",
    "Engine's 5th line",
    "Engine's 6th line or later",
    "Capture",
    "Value captured (pawns)",
    "Check",
    "Castling",
    "Promotion",
    "Recapture",
    "Distance moved (squares)",
    "To an attacked square",
    "To a defended square",
    "Escape of an attacked man",
    "Double pawn step",
    "Development",
    "Forward",
    "Backward",
    "Pawn move",
    "Knight move",
    "Bishop move",
    "Rook move",
    "Queen move",
    "King move",
    "His move here in other games (log count)",
    "His most frequent move here",
    "The engine's first line at an earlier depth",
    "Share of the earlier depths as first line",
    "First line one depth before the last",
    "Move model: log-probability",
    "Move model: likeliest of the lines",
    "Move model: its likeliest move",
};
// A feature added without its label would be drawn nameless.
static_assert(!FEATURE_LABELS.back().empty());

// An empty total gives 0.0 rather than a division by zero, so a phase without moves draws as
// neutral. The count may be negative: heat_board passes a difference.
double rate(long count, long of) { return of > 0 ? static_cast<double>(count) / static_cast<double>(of) : 0.0; }

// --- boards -----------------------------------------------------------------

constexpr double CELL = 17.0;
// Room left of the squares for the rank digits. With the margins added in heat_board the picture
// is 12 + 8 * 17 + 2 = 150 pixels wide and 2 + 8 * 17 + 14 = 152 high, the last 14 holding the
// file letters.
constexpr double BOARD_LEFT = 12.0;
constexpr double BOARD_TOP = 2.0;

// Gives the raw counts behind a square's colour. It uses the same noise test as the dot in
// heat_board, so words and dot agree.
std::string square_tooltip(chess::Square square, const PairedCount& c) {
    return fmt::format("{}: he {}, engine {} (he alone {}, engine alone {}){}", chess::square_name(square), c.his,
                       c.engine, c.only_his, c.only_engine, c.beyond_noise(SQUARE_Z) ? "; beyond the noise" : "");
}

// --- shared bar pieces ----------------------------------------------------------

// A bar from the centre `x0` towards the signed value, `half` pixels at
// `scale`, held at the ends.
void centred_bar(Svg& svg, double x0, double y, double h, double half, double value, double scale,
                 std::string_view fill) {
    // With half 120 and scale 6, a value of 3 gives 60 pixels, and 9 would give 180 but is held at
    // 120. The width stays positive, as SVG requires; a negative value moves the left edge
    // instead.
    const double w = std::min(half, std::abs(value) / scale * half);
    svg.rect(value >= 0 ? x0 : x0 - w, y, w, h, fill);
}

}  // namespace

// The index is not checked, so the feature must be below CANDIDATE_FEATURES.
std::string_view feature_label(CandidateFeature feature) { return FEATURE_LABELS[static_cast<std::size_t>(feature)]; }

// Draws from the eighth rank down, so White's side is at the bottom. Each square is a coloured
// cell carrying the tooltip, with shade and dot laid over it.
std::string heat_board(const SquareMap& map, long positions, std::string_view caption) {
    Svg svg(static_cast<int>(BOARD_LEFT + 8 * CELL + 2), static_cast<int>(BOARD_TOP + 8 * CELL + 14), caption);
    for (int rank = 7; rank >= 0; --rank) {
        for (int file = 0; file < 8; ++file) {
            const chess::Square square = chess::make_square(file, rank);
            const PairedCount& c = map.squares[static_cast<std::size_t>(chess::index_of(square))];
            // For example, his 30 moves to a square against the engine's 18, in 2,000 positions,
            // differ by 12, or 6 per 1,000; divided by the scale of 8 that asks for 0.75 of full
            // colour.
            const double per_mille = 1000.0 * rate(c.his - c.engine, positions);
            const double x = BOARD_LEFT + file * CELL, y = BOARD_TOP + (7 - rank) * CELL;
            svg.rect(x, y, CELL, CELL, diverging_colour(per_mille / HEAT_SCALE_PER_MILLE), square_tooltip(square, c));
            // Dark squares get a thin black veil so that the chequered pattern shows through the
            // heat colours. The veil and the dot ignore the pointer; otherwise they would cover
            // the cell and hide its tooltip.
            if (!chess::is_light_square(square))
                svg.rect(x, y, CELL, CELL, "#000", {}, R"(fill-opacity="0.06" pointer-events="none")");
            if (c.beyond_noise(SQUARE_Z))
                svg.raw(fmt::format(R"(<circle cx="{}" cy="{}" r="2.3" fill="#222" stroke="#fff" )"
                                    R"(stroke-width="0.8" pointer-events="none"/>)",
                                    coordinate(x + CELL / 2), coordinate(y + CELL / 2)));
        }
    }
    // The frame comes after the cells, which would otherwise paint over the inner half of its
    // stroke.
    svg.raw(fmt::format(R"(<rect x="{}" y="{}" width="{}" height="{}" fill="none" stroke="#888" stroke-width="0.8"/>)",
                        coordinate(BOARD_LEFT), coordinate(BOARD_TOP), coordinate(8 * CELL), coordinate(8 * CELL)));
    // One index serves both edges: i is a rank counted from the bottom and a file counted from the
    // left. SVG places text by its baseline, hence the 3.5 that brings a digit to the middle of
    // its cell.
    for (int i = 0; i < 8; ++i) {
        svg.text(BOARD_LEFT - 3, BOARD_TOP + (7 - i) * CELL + CELL / 2 + 3.5, std::string(1, chess::rank_char(i)),
                 "end", "coord");
        svg.text(BOARD_LEFT + i * CELL + CELL / 2, BOARD_TOP + 8 * CELL + 11, std::string(1, chess::file_char(i)),
                 "middle", "coord");
    }
    return svg.finish();
}

// Uses the same diverging_colour and the same scale as heat_board, so a change to either carries
// over to the legend.
std::string heat_legend() {
    constexpr int WIDTH = 520, BAR_X = 130, BAR_W = 260;
    Svg svg(WIDTH, 44, "Colour scale of the boards");
    constexpr int STEPS = 40;
    for (int i = 0; i < STEPS; ++i) {
        // The middle of each step, from -0.975 for the first to 0.975 for the last, so the strip
        // is symmetric about zero.
        const double t = -1.0 + 2.0 * (i + 0.5) / STEPS;
        // Steps are 260 / 40 = 6.5 pixels apart but 0.3 wider, so that they overlap and no
        // hairline shows between neighbours.
        svg.rect(BAR_X + i * (static_cast<double>(BAR_W) / STEPS), 6, static_cast<double>(BAR_W) / STEPS + 0.3, 12,
                 diverging_colour(t));
    }
    svg.text(BAR_X - 6, 16, "engine more often", "end");
    svg.text(BAR_X + BAR_W + 6, 16, "he more often", "start");
    for (const double v :
         {-HEAT_SCALE_PER_MILLE, -HEAT_SCALE_PER_MILLE / 2, 0.0, HEAT_SCALE_PER_MILLE / 2, HEAT_SCALE_PER_MILLE}) {
        // Maps -8 to 130, 0 to 260 and 8 to 390, the two ends and the middle of the strip.
        const double x = BAR_X + (v / HEAT_SCALE_PER_MILLE + 1.0) / 2.0 * BAR_W;
        svg.line(x, 18, x, 22, "#555");
        // The exact comparison of doubles holds because v is a copy of the very constant it is
        // compared with.
        svg.text(x, 33, signed_figure(v, 0) + (v == HEAT_SCALE_PER_MILLE ? "\u2030 or more" : ""), "middle", "small");
    }
    return svg.finish();
}

// Rows run from what he prefers most over the engine to what he avoids most. Each Row points into
// the tally, which outlives the rows.
std::string kinds_chart(const PhaseTally& tally) {
    struct Row {
        MoveKind kind;
        double his, engine;
        const PairedCount* count;
    };
    std::vector<Row> rows;
    for (std::size_t k = 0; k < MOVE_KINDS; ++k) {
        const PairedCount& c = tally.kinds[k];
        // A kind that neither side chose would only add an empty row.
        if (c.his == 0 && c.engine == 0) continue;
        rows.push_back({static_cast<MoveKind>(k), rate(c.his, tally.positions), rate(c.engine, tally.positions), &c});
    }
    // Stable, so kinds with equal differences keep their enumerator order and the same tally gives
    // the same picture.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.his - a.engine > b.his - b.engine; });
    // The axis of the shares follows the largest rate, unlike that of the differences. It is at
    // least 10% and rounded up to a whole tenth: 0.34 becomes 0.4. Taking off 1e-9 stops a product
    // that rounding left a hair above a whole number from adding an empty tenth.
    double axis = 0.1;
    for (const Row& r : rows) axis = std::max({axis, r.his, r.engine});
    axis = std::ceil(axis * 10.0 - 1e-9) / 10.0;

    constexpr double ROW = 26, TOP = 30, LABEL_END = 168, BAR_X = 176, BAR_W = 300, DIFF_X0 = 730, DIFF_HALF = 120;
    const int height = static_cast<int>(TOP + ROW * static_cast<double>(rows.size()) + 8);
    Svg svg(1040, height, "His rate of each kind of move against the engine's first choice");
    svg.text(BAR_X, 12, "share of moves: his (red), the engine's (blue)", "start", "head");
    svg.text(DIFF_X0, 12, fmt::format("difference, points (bar ends at \u00b1{:.0f})", KIND_SCALE_POINTS), "middle",
             "head");
    // One line per 10%, zero included: an axis of 0.4 gives five lines, 75 pixels apart. lround is
    // needed because axis * 10 may fall just short of the whole number.
    for (int tick = 0; tick <= static_cast<int>(std::lround(axis * 10)); ++tick) {
        const double x = BAR_X + BAR_W * tick / (axis * 10);
        svg.line(x, TOP - 6, x, height - 6.0, "#e3e3e3");
        svg.text(x, TOP - 9, fmt::format("{}%", tick * 10), "middle", "small");
    }
    svg.line(DIFF_X0, TOP - 6, DIFF_X0, height - 6.0, "#999");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const double y = TOP + ROW * static_cast<double>(i);
        // In percentage points: 25% against 22% is 3 points, half of the 6 at which the bar is
        // full.
        const double diff = 100.0 * (r.his - r.engine);
        const MoveKindInfo& kind = info(r.kind);
        const std::string tooltip =
            fmt::format("{} ({}): he {} of {} moves ({}), engine {} ({}); he alone {}, engine alone {}", kind.label,
                        kind.meaning, thousands(r.count->his), thousands(tally.positions), percent(r.his),
                        thousands(r.count->engine), percent(r.engine), r.count->only_his, r.count->only_engine);
        // The stripe must come before the row's bars and text, or it would cover them.
        if (i % 2 == 0) svg.rect(0, y - 1, 1040, ROW, "#f6f6f6");
        svg.text(LABEL_END, y + 15, kind.label, "end", r.count->beyond_noise(KIND_Z) ? "label strong" : "label");
        // At least half a pixel, so that a rate of zero still leaves a mark.
        svg.rect(BAR_X, y + 3, std::max(0.5, BAR_W * r.his / axis), 9, HIS_COLOUR);
        svg.rect(BAR_X, y + 13, std::max(0.5, BAR_W * r.engine / axis), 9, ENGINE_COLOUR);
        svg.text(BAR_X + BAR_W + 8, y + 16, fmt::format("{} \u00b7 {}", percent(r.his), percent(r.engine)), "start",
                 "num");
        centred_bar(svg, DIFF_X0, y + 5, 14, DIFF_HALF, diff, KIND_SCALE_POINTS,
                    diff >= 0 ? HIS_COLOUR : ENGINE_COLOUR);
        svg.text(DIFF_X0 + DIFF_HALF + 10, y + 16, signed_figure(diff), "start",
                 r.count->beyond_noise(KIND_Z) ? "num strong" : "num");
        svg.text(DIFF_X0 + DIFF_HALF + 60, y + 16,
                 fmt::format("{} / {}", thousands(r.count->his), thousands(r.count->engine)), "start", "small");
        // Last, so that the whole row shows its counts under the pointer.
        svg.rect(0, y - 1, 1040, ROW, "transparent", tooltip);
    }
    return svg.finish();
}

// One stacked bar per phase and one for all moves. The shares are of loss_moves, the moves with a
// known loss class, not of the phase's positions.
std::string loss_chart(const StyleTally& style) {
    struct Row {
        std::string name;
        PhaseTally tally;
    };
    std::vector<Row> rows;
    for (const ReportPhase phase : ALL_REPORT_PHASES)
        rows.push_back({std::string(phase_name(phase)), style.phase(phase)});
    rows.push_back({"all moves", style.total()});
    constexpr double ROW = 34, TOP = 8, LABEL_END = 96, BAR_X = 104, BAR_W = 620;
    // The height here and the legend's place below both allow for exactly four rows, three phases
    // and the total; another number of phases needs both changed.
    Svg svg(1040, static_cast<int>(TOP + ROW * 4 + 40), "Evaluation he gave away per move, by phase");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PhaseTally& t = rows[i].tally;
        const double y = TOP + ROW * static_cast<double>(i);
        svg.text(LABEL_END, y + 18, rows[i].name, "end", i + 1 == rows.size() ? "label strong" : "label");
        // x is the running left edge: each class starts where the last drawn one ended.
        double x = BAR_X;
        for (std::size_t c = 0; c < LOSS_CLASSES; ++c) {
            const double share = rate(t.loss_classes[c], t.loss_moves);
            const double w = BAR_W * share;
            // Skips empty classes, and with them every class of a phase without loss moves, whose
            // rates are all zero.
            if (w <= 0) continue;
            svg.rect(x, y + 4, w, 22, loss_colour(c),
                     fmt::format("{}: {} cp lost: {} of {} moves ({})", rows[i].name, loss_class_label(c),
                                 thousands(t.loss_classes[c]), thousands(t.loss_moves), percent(share)));
            // The percentage is written only where it fits: 34 of 620 pixels is a share of about
            // 5.5%.
            if (w >= 34) svg.text(x + w / 2, y + 19, percent(share, 0), "middle", c >= 3 ? "inbar light" : "inbar");
            x += w;
        }
        svg.text(BAR_X + BAR_W + 10, y + 19,
                 fmt::format("{:.1f} cp a move \u00b7 {} moves", t.average_loss(), thousands(t.loss_moves)), "start",
                 "num");
    }
    const double ly = TOP + ROW * 4 + 12;
    svg.text(BAR_X, ly + 11, "cp given away:", "end", "small");
    for (std::size_t c = 0; c < LOSS_CLASSES; ++c) {
        const double x = BAR_X + 8 + 110.0 * static_cast<double>(c);
        svg.rect(x, ly, 16, 14, loss_colour(c));
        svg.text(x + 22, ly + 11, loss_class_label(c), "start", "small");
    }
    return svg.finish();
}

// The features are drawn in enumerator order, not sorted by weight, so the same feature is on the
// same row in every report.
std::string weights_chart(const fitted::FittedModel& model) {
    constexpr double ROW = 18, LABEL_END = 262, X0 = 430, HALF = 150;
    // The 4 extra rows are the group headings below; a fifth group would need a fifth row here.
    const int height = static_cast<int>(ROW * (fitted::CANDIDATE_FEATURES + 4) + 34);
    Svg svg(680, height, "The fitted model's weight of each feature of a candidate move");
    svg.line(X0, 16, X0, height - 18.0, "#999");
    // Zero is left out because it has its own darker line and label.
    for (const double v : {-WEIGHT_SCALE, -WEIGHT_SCALE / 2, WEIGHT_SCALE / 2, WEIGHT_SCALE}) {
        const double x = X0 + v / WEIGHT_SCALE * HALF;
        svg.line(x, 16, x, height - 18.0, "#eee");
        svg.text(x, height - 4.0, signed_figure(v), "middle", "small");
    }
    svg.text(X0, height - 4.0, "0", "middle", "small");
    double y = 2;
    // Takes a row for the heading by moving the shared y, so it must be called before the
    // feature's own row is drawn.
    const auto group = [&](std::string_view title) {
        svg.text(0, y + 12, title, "start", "head");
        y += ROW;
    };
    for (std::size_t i = 0; i < fitted::CANDIDATE_FEATURES; ++i) {
        const auto feature = static_cast<CandidateFeature>(i);
        // A heading opens at the first feature of its group, so the groups hold only while their
        // features are neighbours in the enumeration.
        if (i == 0) group("The engine's view: loss and order of the lines");
        if (feature == CandidateFeature::Capture) group("His style: what kind of move");
        if (feature == CandidateFeature::EarlierBest) group("How the engine's search came to its choice");
        if (feature == CandidateFeature::MoveModelLogProb) group("What masters play here (the move model)");
        const double w = model.weights[i];
        svg.text(LABEL_END, y + 13, feature_label(feature), "end", "label");
        centred_bar(svg, X0, y + 3, 12, HALF, w, WEIGHT_SCALE, w >= 0 ? HIS_COLOUR : ENGINE_COLOUR);
        // Marks a bar cut off at the end of the scale: a weight of 2.6 draws the same 150 pixels
        // as 2.0, and the figure at the right tells them apart.
        if (std::abs(w) > WEIGHT_SCALE)
            svg.text(w > 0 ? X0 + HALF + 2 : X0 - HALF - 2, y + 13, "\u2026", w > 0 ? "start" : "end");
        svg.text(X0 + HALF + 14, y + 13, signed_figure(w, 2), "start", "num");
        y += ROW;
    }
    return svg.finish();
}

std::string fidelity_chart(const Fidelity& fidelity) {
    struct Row {
        std::string group, setting;
        evaluation::PairedDifference d;
    };
    std::vector<Row> rows;
    // The pass after the last phase stands for all positions. Settings start at 1 because setting
    // 0 is the one compared against.
    for (std::size_t p = 0; p <= REPORT_PHASES; ++p) {
        for (std::size_t s = 1; s < fidelity.settings.size(); ++s) {
            const FidelitySetting& setting = fidelity.settings[s];
            const auto& d = p < REPORT_PHASES ? setting.phase_against_first[p] : setting.against_first;
            if (!d) continue;
            rows.push_back({p < REPORT_PHASES ? std::string(phase_name(ALL_REPORT_PHASES[p])) : "all positions",
                            setting.name, *d});
        }
    }
    // Also protects the calls to front() below: a row can exist only when there are at least two
    // settings.
    if (rows.empty()) return {};
    constexpr double ROW = 20, TOP = 24, X0 = 470, HALF = 260;
    // Each phase's name on a row of its own: beside the settings' names it
    // ran into the longer ones.
    std::size_t groups = 0;
    // Counts the headings by changes of name, which works because the rows were added phase by
    // phase.
    for (std::size_t i = 0; i < rows.size(); ++i) groups += i == 0 || rows[i].group != rows[i - 1].group;
    const int height = static_cast<int>(TOP + ROW * static_cast<double>(rows.size() + groups) + 30);
    Svg svg(1040, height,
            fmt::format("Top-1 match of each setting against {}, points, with 95% intervals",
                        fidelity.settings.front().name));
    svg.text(X0, 12, fmt::format("top-1 against {} on the same positions, points", fidelity.settings.front().name),
             "middle", "head");
    for (const double v :
         {-FIDELITY_SCALE_POINTS, -FIDELITY_SCALE_POINTS / 2, 0.0, FIDELITY_SCALE_POINTS / 2, FIDELITY_SCALE_POINTS}) {
        const double x = X0 + v / FIDELITY_SCALE_POINTS * HALF;
        svg.line(x, TOP - 4, x, height - 22.0, v == 0.0 ? "#888" : "#e6e6e6");
        svg.text(x, height - 8.0, signed_figure(v, 0), "middle", "small");
    }
    std::string last_group;
    // Starts one row high, since the loop moves down before drawing. The first heading lands at 24
    // and its first setting at 44.
    double y = TOP - ROW;
    for (const Row& r : rows) {
        y += ROW;
        if (r.group != last_group) {
            svg.text(0, y + 14, r.group, "start", "label strong");
            last_group = r.group;
            y += ROW;
        }
        svg.text(200, y + 14, r.setting, "end", "label");
        // Holds every position within the scale: 6 points gives 600, while 20 points gives 730,
        // the right end.
        const auto px = [&](double points) {
            return X0 + std::clamp(points / FIDELITY_SCALE_POINTS, -1.0, 1.0) * HALF;
        };
        const double diff = 100.0 * r.d.difference;
        // The interval must lie wholly on one side of zero; one that touches zero is drawn pale
        // and without emphasis.
        const bool clear = r.d.low > 0 || r.d.high < 0;
        svg.rect(
            std::min(px(0), px(diff)), y + 5, std::abs(px(diff) - px(0)), 10, diff >= 0 ? HIS_COLOUR : ENGINE_COLOUR,
            fmt::format("{}, {}: {} points [{}, {}] ({} positions; only {} matched {}, only {} matched {})", r.group,
                        r.setting, signed_figure(diff), signed_figure(100 * r.d.low), signed_figure(100 * r.d.high),
                        r.d.positions, fidelity.settings.front().name, r.d.only_a, r.setting, r.d.only_b),
            clear ? "" : R"(fill-opacity="0.45")");
        // The interval and its two end caps. An end beyond the scale is drawn at the edge, while
        // the figures at the right stay unclamped.
        svg.line(px(100 * r.d.low), y + 10, px(100 * r.d.high), y + 10, "#222", 1.2);
        svg.line(px(100 * r.d.low), y + 6, px(100 * r.d.low), y + 14, "#222", 1.2);
        svg.line(px(100 * r.d.high), y + 6, px(100 * r.d.high), y + 14, "#222", 1.2);
        svg.text(X0 + HALF + 14, y + 14,
                 fmt::format("{} [{}, {}]", signed_figure(diff), signed_figure(100 * r.d.low),
                             signed_figure(100 * r.d.high)),
                 "start", clear ? "num strong" : "num");
    }
    return svg.finish();
}

}  // namespace ostrimel::report
