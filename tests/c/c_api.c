/* A C program that includes velkor.h and links libvelkor: the interface is
 * plain C. It calls a function of each family. Each family has its own block
 * below. */
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "velkor.h"

static int failures;
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "c_api: %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                \
    }                                                            \
  } while (0)

/* @@begin log */
static void check_log(void) { _log(LOG_DEBUG, "c_api: %s", "linked"); }
/* @@end log */

/* @@begin utils */
static void check_utils(void) {}
/* @@end utils */

/* @@begin config */
static void check_config(void) {}
/* @@end config */

/* @@begin hal */
static void check_hal(void) {}
/* @@end hal */

/* @@begin upgrade */
static void check_upgrade(void) {}
/* @@end upgrade */

/* @@begin rpc */
static void check_rpc(void) {}
/* @@end rpc */

/* @@begin ciphers */
static void check_ciphers(void) {}
/* @@end ciphers */

/* @@begin hashes */
static void check_hashes(void) {}
/* @@end hashes */

/* @@begin security */
static void check_security(void) {}
/* @@end security */

int main(void) {
  check_log();
  check_utils();
  check_config();
  check_hal();
  check_upgrade();
  check_rpc();
  check_ciphers();
  check_hashes();
  check_security();
  if (failures) return 1;
  puts("c_api: ok");
  return 0;
}
