// The model's trace: one CSV row a second with the time, per-board
// temperature and hash rate, fan duty and speeds, supply figures and the
// events of that second; `velkor-sim plot` draws it (plot.cpp).
#pragma once

#include <string>
#include <vector>

#include "core/model.h"

namespace velkor::sim {

extern const char* const k_trace_header;

// One row (with its newline) for the model as it is at `time` seconds.
std::string trace_line(const machine_model& m, const std::vector<std::string>& events, double time);

// Appends one row at the wall clock (writes the header first into a new or empty file).
bool trace_row(const std::string& path, const machine_model& m, const std::vector<std::string>& events);

struct trace_table {
  std::vector<std::string> columns;
  std::vector<std::vector<double>> values;  // per row, per numeric column (NaN when not a number)
  std::vector<std::string> events;          // per row, the events column
  int column(const std::string& name) const;  // -1 when absent
};

trace_table read_trace(const std::string& path);

}  // namespace velkor::sim
