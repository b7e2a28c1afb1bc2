// Status query commands: device information (1) and device status (19).
//
// Not provided by this build yet: both answer status 1 with no data until
// their reports are assembled here.
#include "remote/commands.h"

namespace velkor::farlinkd {

int cmd_device_info(int, uint8_t* frame) { return not_provided(frame); }
int cmd_device_status(int, uint8_t* frame) { return not_provided(frame); }

}  // namespace velkor::farlinkd
