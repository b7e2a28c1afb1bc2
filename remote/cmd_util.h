// Small helpers shared by the handlers of the status and configuration
// commands: the command text as a C text, the status-only answer, and
// starting a program of the firmware without a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkor::farlinkd {

// Files that the status and the configuration commands share.
inline constexpr const char* MINER_SETTING_FILE = "/etc/config/miner_setting";  // section "web"
inline constexpr const char* SSHD_MARKER = "/tmp/sshd_on";  // SSH last switched on

// The command text of the request, up to its first NUL byte, copied out of
// the frame buffer (which the reply overwrites).
std::string request_text(const uint8_t* frame);

// Writes `status` and a data length of 0; returns 1 (send the reply).
int answer(uint8_t* frame, uint16_t status);

// Starts a program with arguments and no shell, in the background (not
// waited for, its exit status not looked at). A board path ("/usr/bin/x")
// is taken below the root; a bare name is found on PATH.
void start_program(std::vector<std::string> argv);

}  // namespace velkor::farlinkd
