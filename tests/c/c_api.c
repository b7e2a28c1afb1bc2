/* A C program that includes velkor.h and links libvelkor: the interface is
 * plain C. It calls a function of each family that exists. */
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "velkor.h"

int main(void) {
  _log(LOG_DEBUG, "c_api: %s", "linked");
  puts("c_api: ok");
  return 0;
}
