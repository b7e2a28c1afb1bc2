/* A C program that includes velkor.h and links libvelkor: the interface is
 * plain C. It calls a function of each family. Each family has its own block
 * below. */
#include <stdio.h>
#include <stdlib.h>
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
/* A program linked with libvelkor gets our crc32 (JAMCRC), not zlib's. */
static void check_ciphers(void) {
  unsigned char check[] = "123456789";
  unsigned char digest[16];
  uint64_t key[4] = {0, 1, 2, 3}, rk[72];
  unsigned char block[32] = {0}, back[32];
  uint8_t aes_key[32] = {0}, data[16] = {0}, out[16];
  uint8_t *w = aes_init(sizeof aes_key);
  make_crc_table();
  CHECK(crc32(0xFFFFFFFFu, check, 9) == 0x340BC6D9u);
  md5_buffer("", 0, digest);
  CHECK(digest[0] == 0xd4 && digest[15] == 0x7e);
  key_schedule(key, rk);
  CHECK(simon_encrypt_all(32, block, back, rk) == 0 && simon_decrypt_all(32, back, back, rk) == 0);
  CHECK(memcmp(block, back, 32) == 0);
  CHECK(w != NULL);
  if (w) {
    aes_key_expansion(aes_key, w);
    aes_cipher(16, data, out, w);
    aes_inv_cipher_16(out, out, w);
    CHECK(memcmp(out, data, 16) == 0);
    free(w);
  }
}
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
