// The model's trace; see trace.h.
#include "core/trace.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>

namespace velkor::sim {

// Turns the model's present state into CSV rows and reads such a file back into a table.
// trace_row() takes the wall clock, lets trace_line() format the row and appends it; read_trace()
// takes the column names from the first non-empty line. This header and the format string with its
// arguments in trace_line() must change together, because read_trace() drops rows whose cell count
// differs from the header's.
const char* const k_trace_header =
    "time,temp0,temp1,temp2,ghs0,ghs1,ghs2,duty,fan0_rpm,fan1_rpm,vout,iout,input_w,psu_errors,ambient,"
    "machine,events\n";

std::string trace_line(const machine_model& m, const std::vector<std::string>& events, double time) {
  char buf[512];
  // NaN marks an unplugged slot and comes back from read_trace() as NaN, so it cannot pass for 0
  // degrees.
  auto temp = [&](int s) { return m.slot(s).plugged ? m.slot(s).temp : std::nan(""); };
  std::snprintf(buf, sizeof buf, "%.1f,%.2f,%.2f,%.2f,%.1f,%.1f,%.1f,%d,%.0f,%.0f,%.2f,%.1f,%.0f,%ld,%.1f,%s,", time,
                temp(0), temp(1), temp(2), m.slot(0).mhs / 1000.0, m.slot(1).mhs / 1000.0, m.slot(2).mhs / 1000.0,
                m.duty(), m.fan_rpm(0), m.fan_rpm(1), m.supply_v(), m.supply_a(), m.input_w(), m.supply_errors(),
                m.ambient(), m.machine_word().c_str());
  // With no events this stays empty, and the row still has its 17 cells, the last one empty.
  std::string ev;
  for (size_t i = 0; i < events.size(); ++i) ev += (i ? ";" : "") + events[i];
  for (char& c : ev)
    if (c == ',' || c == '\n') c = ' ';  // the events stay one CSV cell
  return std::string(buf) + ev + "\n";
}

bool trace_row(const std::string& path, const machine_model& m, const std::vector<std::string>& events) {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::string row;
  if (read_text(path, 16).value_or("").empty()) row = k_trace_header;
  // Tenths of a second, truncated as the wall clock's row always showed them.
  const double t = static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec / 100000) / 10.0;
  // 999999 microseconds became 9 tenths above; without that truncation %.1f would round up into
  // the next second.
  row += trace_line(m, events, t);
  return append_text(path, row);
}

int trace_table::column(const std::string& name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

trace_table read_trace(const std::string& path) {
  trace_table t;
  std::string text = read_text(path, 64 << 20).value_or("");
  size_t pos = 0;
  bool header = true;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? nl : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty()) continue;
    std::vector<std::string> cells;
    size_t p = 0;
    // The pass after the last comma pushes the final cell even when it is empty, so rows without
    // events keep the full count.
    for (;;) {
      size_t c = line.find(',', p);
      cells.push_back(line.substr(p, c == std::string::npos ? c : c - p));
      if (c == std::string::npos) break;
      p = c + 1;
    }
    if (header) {
      t.columns = cells;
      header = false;
      continue;
    }
    if (cells.size() != t.columns.size()) continue;  // a torn last line
    std::vector<double> row;
    // Text cells such as machine become NaN instead of being skipped, so an index from column()
    // fits every row.
    for (const auto& c : cells) row.push_back(c.empty() ? std::nan("") : to_double(c, std::nan("")));
    t.values.push_back(row);
    t.events.push_back(cells.back());
  }
  return t;
}

}  // namespace velkor::sim
