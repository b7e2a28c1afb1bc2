// `velkor-sim plot <trace> -o chart.svg`: the board temperatures, the fan
// duty and the fan speeds over time, as three panels of one SVG chart with
// the events of the trace marked, so that a person sees how the thermal
// control behaved. Plain SVG text; no library.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/trace.h"

namespace velkor::sim {

namespace {

// Builds the whole chart as one SVG string by appending text, and writes it out only at the end.
// plot_main turns the row times into minutes. For each of the three panels, y_range then picks the
// vertical range, a frame maps data values to pixels, draw_axes paints the background and grid,
// and draw_series puts the curves on top. SVG paints later elements over earlier ones, so this
// order matters. The event lines come last and cross all panels.
constexpr double k_w = 960, k_left = 70, k_right = 150, k_top = 30, k_panel_h = 190, k_gap = 40;

// The column is looked up by name in the trace; a series whose column is absent gets neither a
// curve nor a legend entry.
struct series {
  const char* column;
  const char* label;
  const char* color;
  bool dashed;
};

struct panel {
  const char* title;
  const char* unit;
  std::vector<series> lines;
};

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// Event text comes from the trace, so markup characters in it must be escaped or the SVG would no
// longer parse.
std::string esc(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '&') o += "&amp;";
    else o += c;
  }
  return o;
}

// Rounds span / ticks up to 1, 2, 5 or 10 times a power of ten, so grid labels are round numbers.
// A span of 37 with 5 ticks gives raw 7.4, mag 1 and a step of 10. The span must be above zero: a
// zero step would keep the grid loops in draw_axes from ending.
double nice_step(double span, int ticks) {
  double raw = span / ticks, mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * mag) return m * mag;
  return 10 * mag;
}

// Maps minutes (x0 to x1) and panel units (y0 to y1) to pixels. SVG y grows downwards, so y1 lands
// on the panel's top edge and y0 on its bottom edge. Both ranges must be non-empty, as each is a
// divisor.
struct frame {
  double x0, x1, y0, y1, top;
  double px(double x) const { return k_left + (x - x0) / (x1 - x0) * (k_w - k_left - k_right); }
  double py(double y) const { return top + k_panel_h - (y - y0) / (y1 - y0) * k_panel_h; }
};

void draw_axes(std::string& svg, const frame& f, const panel& p, bool last) {
  double right = k_w - k_right;
  svg += "<rect x='" + num(k_left) + "' y='" + num(f.top) + "' width='" + num(right - k_left) + "' height='" +
         num(k_panel_h) + "' fill='#fafafa' stroke='#999'/>\n";
  svg += "<text x='" + num(k_left) + "' y='" + num(f.top - 8) + "' font-size='13' font-weight='bold'>" + p.title +
         " (" + p.unit + ")</text>\n";
  double step = nice_step(f.y1 - f.y0, 5);
  // Starts at the first multiple of the step inside the range. The small tolerance keeps a grid
  // line on the upper edge that summed rounding errors would otherwise push just past it.
  for (double y = std::ceil(f.y0 / step) * step; y <= f.y1 + 1e-9; y += step) {
    svg += "<line x1='" + num(k_left) + "' y1='" + num(f.py(y)) + "' x2='" + num(right) + "' y2='" + num(f.py(y)) +
           "' stroke='#e0e0e0'/>\n<text x='" + num(k_left - 6) + "' y='" + num(f.py(y) + 4) +
           "' font-size='11' text-anchor='end'>" + num(y) + "</text>\n";
  }
  double xs = nice_step(f.x1 - f.x0, 8);
  for (double x = std::ceil(f.x0 / xs) * xs; x <= f.x1 + 1e-9; x += xs) {
    svg += "<line x1='" + num(f.px(x)) + "' y1='" + num(f.top) + "' x2='" + num(f.px(x)) + "' y2='" +
           num(f.top + k_panel_h) + "' stroke='#eee'/>\n";
    // The panels share one time axis, so only the bottom one carries its numbers.
    if (last)
      svg += "<text x='" + num(f.px(x)) + "' y='" + num(f.top + k_panel_h + 15) +
             "' font-size='11' text-anchor='middle'>" + num(x) + "</text>\n";
  }
}

void draw_series(std::string& svg, const frame& f, const trace_table& t, int col, const std::vector<double>& xs,
                 const series& s, int legend_row) {
  std::string pts;
  auto flush = [&] {
    if (!pts.empty())
      svg += "<polyline fill='none' stroke='" + std::string(s.color) + "' stroke-width='1.6'" +
             (s.dashed ? " stroke-dasharray='5,3'" : "") + " points='" + pts + "'/>\n";
    pts.clear();
  };
  // A long trace is thinned to about 2000 points a line; a chart shows no more.
  size_t stride = std::max<size_t>(1, t.values.size() / 2000);
  // The division is whole: 10000 rows give a stride of 5, while fewer than 4000 rows are all
  // drawn.
  for (size_t i = 0; i < t.values.size(); i += stride) {
    double v = t.values[i][static_cast<size_t>(col)];
    if (std::isnan(v)) {
      // A NaN value ends the current polyline, so the curve shows a gap instead of a straight line
      // across the missing readings.
      flush();
      continue;
    }
    // The duty range is fixed at 0 to 100 whatever the data holds, so values outside it are held
    // at the panel edge.
    pts += num(f.px(xs[i])) + "," + num(f.py(std::clamp(v, f.y0, f.y1))) + " ";
  }
  flush();
  double ly = f.top + 14 + 16 * legend_row, lx = k_w - k_right + 12;
  svg += "<line x1='" + num(lx) + "' y1='" + num(ly - 4) + "' x2='" + num(lx + 20) + "' y2='" + num(ly - 4) +
         "' stroke='" + s.color + "' stroke-width='2'" + (s.dashed ? " stroke-dasharray='5,3'" : "") +
         "/>\n<text x='" + num(lx + 26) + "' y='" + num(ly) + "' font-size='11'>" + s.label + "</text>\n";
}

// The y range of a panel from its data, with a margin; fixed for the duty.
void y_range(const trace_table& t, const panel& p, double& lo, double& hi) {
  // Starting with lo above hi marks "no value seen"; if that still holds after the scan, the range
  // becomes 0 to 1.
  lo = 1e18;
  hi = -1e18;
  for (const auto& s : p.lines) {
    int c = t.column(s.column);
    if (c < 0) continue;
    for (const auto& row : t.values) {
      double v = row[static_cast<size_t>(c)];
      if (std::isnan(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (std::string(p.unit) == "%") lo = 0, hi = 100;
  if (lo > hi) lo = 0, hi = 1;
  // The margin is 8% of the span but at least 1 unit, so a constant curve still gets a range with
  // some height. Temperatures from 25 to 75 give a margin of 4 and a range of 21 to 79.
  double m = std::max((hi - lo) * 0.08, 1.0);
  lo = std::string(p.unit) == "%" ? lo : lo - m;
  hi = std::string(p.unit) == "%" ? hi : hi + m;
  if (std::string(p.unit) == "rpm") lo = std::max(lo, -m);
}

void draw_events(std::string& svg, const trace_table& t, const std::vector<double>& xs, const frame& first,
                 double bottom) {
  for (size_t i = 0; i < t.events.size(); ++i) {
    if (t.events[i].empty()) continue;
    // Any panel's frame would do here, since px does not depend on the panel. Events are not
    // thinned as the curves are, so each row with event text gets its line.
    double x = first.px(xs[i]);
    svg += "<line x1='" + num(x) + "' y1='" + num(first.top) + "' x2='" + num(x) + "' y2='" + num(bottom) +
           "' stroke='#c00' stroke-opacity='0.35' stroke-dasharray='2,3'/>\n<text x='" + num(x + 2) + "' y='" +
           num(first.top + 10) + "' font-size='9' fill='#a00' transform='rotate(90 " + num(x + 2) + " " +
           num(first.top + 10) + ")'>" + esc(t.events[i]) + "</text>\n";
  }
}

}  // namespace

int plot_main(const std::string& trace, const std::string& out) {
  trace_table t = read_trace(trace);
  int tc = t.column("time");
  if (t.values.empty() || tc < 0) {
    std::fprintf(stderr, "velkor-sim plot: no trace rows in %s\n", trace.c_str());
    return 1;
  }
  std::vector<double> xs;  // minutes from the first row
  for (const auto& row : t.values) xs.push_back((row[static_cast<size_t>(tc)] - t.values[0][static_cast<size_t>(tc)]) / 60.0);
  const panel panels[] = {
      {"Board temperatures", "\u00b0C",
       {{"temp0", "slot 0", "#d62728", false}, {"temp1", "slot 1", "#ff7f0e", false},
        {"temp2", "slot 2", "#9467bd", false}, {"ambient", "ambient", "#7f7f7f", true}}},
      {"Fan duty", "%", {{"duty", "duty", "#1f77b4", false}}},
      {"Fan speeds", "rpm", {{"fan0_rpm", "fan 0 (in)", "#2ca02c", false}, {"fan1_rpm", "fan 1 (out)", "#17becf", true}}},
  };
  double height = k_top + 3 * (k_panel_h + k_gap) + 20;
  std::string svg = "<?xml version='1.0' encoding='UTF-8'?>\n<svg xmlns='http://www.w3.org/2000/svg' width='" +
                    num(k_w) + "' height='" + num(height) + "' font-family='sans-serif'>\n<rect width='100%' "
                    "height='100%' fill='white'/>\n";
  frame first{};
  // The last row is taken as the latest time. A trace with a single row would give a zero width,
  // so the axis spans at least one second.
  double x1 = std::max(xs.back(), 1.0 / 60.0);
  for (int p = 0; p < 3; ++p) {
    frame f{0, x1, 0, 1, k_top + p * (k_panel_h + k_gap)};
    y_range(t, panels[p], f.y0, f.y1);
    if (p == 0) first = f;
    draw_axes(svg, f, panels[p], p == 2);
    int row = 0;
    for (const auto& s : panels[p].lines) {
      int c = t.column(s.column);
      // The legend row advances only for curves that are drawn, so an absent column leaves no hole
      // in the legend.
      if (c >= 0) draw_series(svg, f, t, c, xs, s, row++);
    }
  }
  draw_events(svg, t, xs, first, k_top + 2 * (k_panel_h + k_gap) + k_panel_h);
  svg += "<text x='" + num((k_w - k_right + k_left) / 2) + "' y='" + num(height - 6) +
         "' font-size='12' text-anchor='middle'>minutes</text>\n</svg>\n";
  if (!write_text(out, svg)) {
    std::fprintf(stderr, "velkor-sim plot: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace velkor::sim
