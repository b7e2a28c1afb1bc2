// The commands of velkor-sim beyond init (each returns the exit status).
#pragma once

#include <string>
#include <vector>

namespace velkor::sim {

int run_model(const std::string& dir);                  // steps the model until SIGTERM/SIGINT
int inject_main(const std::vector<std::string>& args);  // <dir> <fault> [args...]
int status_main(const std::string& dir);
int plot_main(const std::string& trace, const std::string& svg);

}  // namespace velkor::sim
