// Configuration commands: pools (2), static network (3), password (4),
// power mode (5), coin type (6), web pool switch (12), switches (13) and
// permission levels (14).
//
// Not provided by this build yet: each answers status 1 with no data until
// its operation is written here.
#include "remote/commands.h"

namespace velkor::farlinkd {

int cmd_set_pools(int, uint8_t* frame) { return not_provided(frame); }
int cmd_set_network(int, uint8_t* frame) { return not_provided(frame); }
int cmd_change_password(int, uint8_t* frame) { return not_provided(frame); }
int cmd_set_power_mode(int, uint8_t* frame) { return not_provided(frame); }
int cmd_set_coin(int, uint8_t* frame) { return not_provided(frame); }
int cmd_set_web_pool(int, uint8_t* frame) { return not_provided(frame); }
int cmd_set_switch(int, uint8_t* frame) { return not_provided(frame); }
int cmd_set_permissions(int, uint8_t* frame) { return not_provided(frame); }

}  // namespace velkor::farlinkd
