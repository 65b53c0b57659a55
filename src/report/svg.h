// Small drawing and text helpers for the report page: escaping, number
// texts, colour scales and an SVG element builder. Every output is a pure
// function of the arguments (fixed number formats, no locale), so that the
// same figures give the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrimel::report {

// Text for HTML and SVG: &, <, >, " and ' escaped.
std::string escape(std::string_view text);
// 12345 -> "12,345".
std::string thousands(long long value);
// 0.4567 -> "45.7%".
std::string percent(double rate, int decimals = 1);
// A signed figure: 2.35 -> "+2.4", -0.04 -> "−0.0" never: "0.0".
std::string signed_figure(double value, int decimals = 1);

// A colour as "#rrggbb".
// Diverging: -1 (the engine's side, blue) through a pale grey at 0 to +1
// (the player's side, red); values beyond are held at the ends.
std::string diverging_colour(double t);
// The five loss classes, from none (green) to most (red).
std::string loss_colour(std::size_t loss_class);

inline constexpr std::string_view HIS_COLOUR = "#c4493a";
inline constexpr std::string_view ENGINE_COLOUR = "#3f7fb5";

// Builds SVG markup: an <svg> of the given size with a title for readers.
class Svg {
public:
    Svg(int width, int height, std::string_view label);

    void rect(double x, double y, double w, double h, std::string_view fill, std::string_view tooltip = {},
              std::string_view extra = {});
    void line(double x1, double y1, double x2, double y2, std::string_view stroke, double width = 1.0);
    void circle(double cx, double cy, double r, std::string_view fill);
    // anchor: "start", "middle" or "end".
    void text(double x, double y, std::string_view content, std::string_view anchor = "start",
              std::string_view css_class = {});
    void raw(std::string_view markup) { body_ += markup; }

    std::string finish() const;

private:
    int width_, height_;
    std::string label_;
    std::string body_;
};

// A number as SVG wants it: at most two decimals, no trailing zeros.
std::string coordinate(double value);

}  // namespace ostrimel::report
