/*
 * Builds SVG markup as text, with the number, colour and escaping helpers it needs. The drawing
 * methods append elements to one body string in call order, so later shapes paint over earlier
 * ones, and finish() wraps that body in the outer element. Labels, tooltips and text content are
 * escaped; fills, strokes and extra attributes go in as given.
 */
#include "report/svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace ostrimel::report {

namespace {

struct Rgb {
    double r, g, b;
};

// Stops from blue through near-white at index 3 to red; diverging_colour blends between
// neighbours.
constexpr std::array<Rgb, 7> DIVERGING = {{{33, 102, 172},
                                           {103, 169, 207},
                                           {209, 229, 240},
                                           {245, 245, 245},
                                           {253, 219, 199},
                                           {239, 138, 98},
                                           {178, 24, 43}}};

std::string hex(const Rgb& c) {
    const auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); };
    return fmt::format("#{:02x}{:02x}{:02x}", byte(c.r), byte(c.g), byte(c.b));
}

}  // namespace

// Covers both element text and quoted attributes. One pass over the input means the & of an entity
// just written is not escaped again.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string thousands(long long value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the number of digits left is a multiple of three: 1234567 gets one
        // before 2 and one before 5.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

std::string percent(double rate, int decimals) { return fmt::format("{:.{}f}%", 100.0 * rate, decimals); }

std::string signed_figure(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // Rounding before choosing the sign keeps a zero from showing one: -0.04 at one decimal prints
    // 0.0, while -0.06 prints −0.1.
    const double rounded = std::round(value * scale) / scale;
    if (rounded == 0.0) return fmt::format("{:.{}f}", 0.0, decimals);
    return rounded > 0 ? fmt::format("+{:.{}f}", rounded, decimals) : fmt::format("\u2212{:.{}f}", -rounded, decimals);
}

std::string diverging_colour(double t) {
    const double x = (std::clamp(t, -1.0, 1.0) + 1.0) * 3.0;  // 0 .. 6 over the stops
    // At t = 1, x is 6, and the cap at 5 keeps low + 1 inside the table, with f = 1 giving the
    // last stop. At t = 0.5, x is 4.5, halfway between stops 4 and 5: #f6b395.
    const auto low = static_cast<std::size_t>(std::min(5.0, std::floor(x)));
    const double f = x - static_cast<double>(low);
    const Rgb& a = DIVERGING[low];
    const Rgb& b = DIVERGING[low + 1];
    return hex({a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f});
}

std::string loss_colour(std::size_t loss_class) {
    static constexpr std::array<std::string_view, 5> COLOURS = {"#1a9850", "#91cf60", "#fee08b", "#fc8d59", "#d73027"};
    return std::string(COLOURS.at(loss_class));
}

// 12.50 becomes 12.5 and 3.00 becomes 3; the point stops the stripping, so 100.00 keeps its
// whole-number zeros. A tiny negative value ends as -0 and is turned into 0.
std::string coordinate(double value) {
    std::string text = fmt::format("{:.2f}", value);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? std::string("0") : text;
}

Svg::Svg(int width, int height, std::string_view label) : width_(width), height_(height), label_(label) {}

void Svg::rect(double x, double y, double w, double h, std::string_view fill, std::string_view tooltip,
               std::string_view extra) {
    body_ += fmt::format(R"(<rect x="{}" y="{}" width="{}" height="{}" fill="{}"{}{})", coordinate(x), coordinate(y),
                         coordinate(w), coordinate(h), fill, extra.empty() ? "" : " ", extra);
    // The tooltip is a title child, so the element can close itself only without one.
    if (tooltip.empty()) {
        body_ += "/>";
    } else {
        body_ += fmt::format("><title>{}</title></rect>", escape(tooltip));
    }
}

void Svg::line(double x1, double y1, double x2, double y2, std::string_view stroke, double width) {
    body_ += fmt::format(R"(<line x1="{}" y1="{}" x2="{}" y2="{}" stroke="{}" stroke-width="{}"/>)", coordinate(x1),
                         coordinate(y1), coordinate(x2), coordinate(y2), stroke, coordinate(width));
}

void Svg::circle(double cx, double cy, double r, std::string_view fill) {
    body_ += fmt::format(R"(<circle cx="{}" cy="{}" r="{}" fill="{}"/>)", coordinate(cx), coordinate(cy), coordinate(r),
                         fill);
}

void Svg::text(double x, double y, std::string_view content, std::string_view anchor, std::string_view css_class) {
    body_ += fmt::format(R"(<text x="{}" y="{}")", coordinate(x), coordinate(y));
    if (anchor != "start") body_ += fmt::format(R"( text-anchor="{}")", anchor);
    if (!css_class.empty()) body_ += fmt::format(R"( class="{}")", css_class);
    body_ += fmt::format(">{}</text>", escape(content));
}

std::string Svg::finish() const {
    // The label serves as both accessible name and title; the body is markup already, and escaping
    // it here would turn its tags into text.
    return fmt::format(R"(<svg width="{0}" height="{1}" viewBox="0 0 {0} {1}" role="img" aria-label="{2}">)"
                       "<title>{2}</title>{3}</svg>",
                       width_, height_, escape(label_), body_);
}

}  // namespace ostrimel::report
