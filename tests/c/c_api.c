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
static void check_hashes(void) {
  static const unsigned char abc[3] = {'a', 'b', 'c'};
  unsigned char d[64];
  sha256_ctx sc;
  blake2s_state bs;
  sph_blake_small_context small;
  sph_blake_big_context big;

  sha256(abc, 3, d);
  CHECK(d[0] == 0xba && d[31] == 0xad);
  sha256_init(&sc);
  sha256_update(&sc, abc, 3);
  sha256_final(&sc, d);
  CHECK(d[0] == 0xba && sha256_k[0] == 0x428a2f98u && sha256_h0[0] == 0x6a09e667u);
  CHECK(blake2s(d, abc, NULL, BLAKE2S_OUTBYTES, 3, 0) == 0 && d[0] == 0x50 && d[31] == 0x82);
  CHECK(blake2s_init(&bs, 32) == 0 && blake2s_update(&bs, abc, 3) == 0);
  CHECK(blake2s_final(&bs, d, 32) == 0 && d[0] == 0x50);
  CHECK(blake2s_init(&bs, 33) == -1 && blake2s_IV[0] == 0x6A09E667u && blake2s_sigma[1][0] == 14);
  CHECK(blake256_rounds == 14);
  sph_blake256_init(&small);
  sph_blake256(&small, "", 0);
  sph_blake256_addbits_and_close(&small, 0, 0, d);
  CHECK(d[0] == 0x71 && d[1] == 0x6f); /* BLAKE-256 of the empty message */
  sph_blake512_init(&big);
  sph_blake512(&big, abc, 0);
  sph_blake512_close(&big, d);
  CHECK(d[0] == 0xa8 && d[1] == 0xcf); /* BLAKE-512 of the empty message */
}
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
