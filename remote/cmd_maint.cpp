// Maintenance and factory commands: upgrade (7), reboot (8), power off (9),
// factory settings (10), DHCP (11), factory mode (15), chip IDs (16), board
// test (17) and the factory test result (18), and the start-up work of this
// group (the power supply probe).
//
// Not provided by this build yet: each command answers status 1 with no
// data until its operation is written here.
#include "remote/commands.h"

namespace velkor::farlinkd {

void maint_startup() {
  // The power supply probe that the upgrade's power firmware check relies
  // on belongs here, next to the upgrade command.
}

int cmd_upgrade(int, uint8_t* frame) { return not_provided(frame); }
int cmd_reboot(int, uint8_t* frame) { return not_provided(frame); }
int cmd_power_off(int, uint8_t* frame) { return not_provided(frame); }
int cmd_restore_factory(int, uint8_t* frame) { return not_provided(frame); }
int cmd_restore_dhcp(int, uint8_t* frame) { return not_provided(frame); }
int cmd_factory_mode(int, uint8_t* frame) { return not_provided(frame); }
int cmd_read_chip_ids(int, uint8_t* frame) { return not_provided(frame); }
int cmd_test_boards(int, uint8_t* frame) { return not_provided(frame); }
int cmd_factory_result(int, uint8_t* frame) { return not_provided(frame); }

}  // namespace velkor::farlinkd
