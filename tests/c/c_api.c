/* A C program that includes velkor.h and links libvelkor: the interface is
 * plain C. It calls a function of each family. Each family has its own block
 * below. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "velkor.h"

/* Raised by CHECK, which reports a failed condition and carries on, so one run can show several
   failures; main turns a nonzero count into exit status 1. */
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
/* Only functions that touch no file of the host: this program runs unrooted. */
static void check_utils(void) {
  char text[] = "12:34";
  /* The parser takes the address of a pointer, which the array itself cannot supply. */
  char *param = text;
  unsigned char rec[3] = {'a', 'b', 0};
  unsigned char bytes[2];
  int args[3];
  CHECK(get_num_from_param(&param, 0) == 12);
  /* Three numbers are expected from two: a 0 lies between 1 and 2, as if the comma and the space
     each ended a field. */
  CHECK(string_to_int_args("1, 2", args) == 3 && args[1] == 0 && args[2] == 2);
  /* The size includes the checksum byte: the CRC of 'a' and 'b' goes into rec[2]. The && order
     matters, since is_crc_ok needs that byte filled in. */
  CHECK(make_crc8(rec, sizeof rec) == 0 && rec[2] == 0xF9 && is_crc_ok(rec, sizeof rec));
  CHECK(hex2bin(bytes, "0a1B", 2) && bytes[1] == 0x1B);
  CHECK(error_code_get_level(2320) == 1 && error_code_get_level(200) == 0);
  /* The comparison is exact, so the spelling here has to stay the same as in the library's text. */
  CHECK(strcmp(get_power_error_string(9), "Power Unknow error.") == 0);
  CHECK(g_runtime_error.count == 0);
  CHECK(file_exist("/nonexistent/velkor-c-api") == 0);
}
/* @@end utils */

/* @@begin config */
#include <stdlib.h>

/* POSIX calls that strict C11 headers leave undeclared. */
extern int setenv(const char *name, const char *value, int overwrite);
extern int unsetenv(const char *name);
extern char *mkdtemp(char *tmpl);
extern int mkdir(const char *path, mode_t mode);

/* The configuration records: pools, power (on the dummy supply) and the
 * local tuning record, all below the temporary root `dir`. */
static void check_config_records(const char *dir) {
  /* Listed with files before their directories and children before parents, because remove()
     deletes a directory only when it is empty. */
  static const char *const made[] = {"/etc/config/pools", "/etc/config/powers", "/data/local_cfg",
                                     "/etc/config", "/etc", "/data"};
  char path[128];
  eeprom_cfg boards;
  size_t i;
  memset(&boards, 0, sizeof boards);
  snprintf(path, sizeof path, "%s/etc", dir);
  mkdir(path, 0755);
  snprintf(path, sizeof path, "%s/etc/config", dir);
  mkdir(path, 0755);
  snprintf(path, sizeof path, "%s/data", dir);
  mkdir(path, 0755);

  /* Has to come before the writes below: without a pools file the load must fail. */
  CHECK(load_pools_cfg() == -1);
  /* The option name is a format filled with the last argument, so this writes pool2url. It is read
     back as url[1]: the names count from 1, the array from 0. */
  CHECK(uci_set_option_string("/etc/config/pools", "default", "pool%durl", "stratum+tcp://p:3333", 2) == 0);
  CHECK(uci_set_option_string("/etc/config/pools", "default", "pool%duser", "w", 2) == 0);
  /* No coin type was written, so the record must show its default text. */
  CHECK(load_pools_cfg() == 0 && strcmp(g_pools_cfg.url[1], "stratum+tcp://p:3333") == 0 &&
        strcmp(g_pools_cfg.coin_type, "UNKNOW") == 0);

  CHECK(uci_set_option_long("/etc/config/powers", "common", "board_temp_target", 60L) == 0);
  /* This name is what the loaders below are asked for; the section itself is called power0. */
  CHECK(uci_set_option_string("/etc/config/powers", "power0", "name", "UNIT0") == 0);
  CHECK(uci_set_option_long("/etc/config/powers", "power0", "freq_target_bin%d", 600L, 0) == 0);
  CHECK(uci_set_option_long("/etc/config/powers", "power0", "voltage_target_bin%d", 1000L, 0) == 0);
  power_set_dummy();
  /* The voltage is the bin 0 value written above. The protect temperature was never written: 65 is
     expected with a target of 60. */
  CHECK(load_power_cfg("UNIT0", &boards) == 0 && g_power_cfg.voltage_target == 1000 &&
        g_power_cfg.board_temp_protect == 65 && strcmp(g_power_cfg.name, "UNIT0") == 0);
  CHECK(load_power_uci_cfg("UNIT0", &boards) == 0);
  /* Only the UCI form of the powers file exists below this root, so the INI loader has to fail
     where the UCI one succeeds. */
  CHECK(load_power_ini_cfg("UNIT0", &boards) == -1);

  /* Before the first save the load still succeeds and shows -1 for the voltage. After one save of
     1000 the file holds that value and a fresh load counts times as 1, so the order of these four
     checks matters. */
  CHECK(load_local_cfg(&g_power_cfg, &boards) == 0 && g_local_cfg.voltage_min == -1);
  CHECK(save_local_cfg(1000, &g_power_cfg, &boards) == 0);
  CHECK(uci_get_option_long("/data/local_cfg", "default", "voltage_min") == 1000);
  CHECK(load_local_cfg(&g_power_cfg, &boards) == 0 && g_local_cfg.times == 1);
  /* Clears the global again, so that the families checked later start without a supply. */
  g_power_hal = NULL;

  for (i = 0; i < sizeof made / sizeof made[0]; i++) {
    snprintf(path, sizeof path, "%s%s", dir, made[i]);
    remove(path);
  }
}

/* One UCI and one INI round trip below a temporary root, so that no host
 * file is touched; the root is dropped again for the other families. */
static void check_config(void) {
  /* mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
     to a literal. */
  char dir[] = "/tmp/c_api_cfg_XXXXXX";
  char path[64];
  const char *old = getenv("VELKOR_ROOT");
  char saved[256] = "";
  char *v;
  FILE *f;
  /* Copied because the setenv below may invalidate the string that getenv returned. */
  if (old) snprintf(saved, sizeof saved, "%s", old);
  CHECK(mkdtemp(dir) != NULL);
  setenv("VELKOR_ROOT", dir, 1);

  CHECK(uci_set_option_long("/c_api", "default", "pool%durl", 42L, 1) == 0);
  CHECK(uci_get_option_long("/c_api", "default", "pool1url") == 42);
  /* Here the format is just %s and the option name is its argument. The returned string belongs to
     the caller, hence the free. */
  v = uci_get_option_string("/c_api", "default", "%s", "pool1url");
  CHECK(v && strcmp(v, "42") == 0);
  free(v);

  snprintf(path, sizeof path, "%s/c_api.ini", dir);
  /* Opened by its real path, while the library calls below name the same file relative to the
     root, as /c_api.ini. */
  f = fopen(path, "w");
  CHECK(f != NULL);
  if (f) {
    fputs("[fan]\n", f);
    fclose(f);
  }
  /* The value is expected back with one decimal, 36.66 as 36.7, and the lookup in capitals shows
     that section and key match regardless of case. */
  CHECK(ini_set_double("/c_api.ini", "fan", "temp%d", 36.66, 0) == 0);
  CHECK(ini_get_double("/c_api.ini", "FAN", "TEMP0") == 36.7);
  /* Runs while VELKOR_ROOT still points at the temporary directory; its records must not reach the
     host's /etc or /data. */
  check_config_records(dir);

  if (old) setenv("VELKOR_ROOT", saved, 1); else unsetenv("VELKOR_ROOT");
  /* path still names c_api.ini. Both files have to go before the final remove(dir) can succeed. */
  remove(path);
  snprintf(path, sizeof path, "%s/c_api", dir);
  remove(path);
  remove(dir);
}
/* @@end config */

/* @@begin hal */
static void check_hal(void) {}
/* @@end hal */

/* @@begin upgrade */
static void check_upgrade(void) {
  image_header_t h;
  /* Pins the header's layout as a C compiler sees it; a changed field or different padding shows
     up here. */
  CHECK(sizeof h == 184);
  CHECK(upgrade_miner_ok(NULL) == 0); /* no package named: nothing is touched */
}
/* @@end upgrade */

/* @@begin rpc */
#include <stdlib.h>
#include <time.h>

/* Called through the function table when a request names hello. It answers over the link with
   status 0 and the text that check_rpc compares. */
static void *rpc_hello(rpc_t *link, int argc, char **argv) {
  (void)argc;
  (void)argv;
  rpc_send_msg(link, 0, "hello");
  return NULL;
}

static void check_rpc(void) {
  rpc_func_t funcs[1];
  rpc_fmsg_t req;
  rpc_t *server = NULL, *client;
  rpc_msg_t *reply;
  char *text;
  /* The start port depends on the clock, between 30000 and 49999, so that runs close together
     seldom ask for the same one. */
  int port = 0, p, base = 30000 + (int)(time(NULL) % 20000);

  memset(funcs, 0, sizeof funcs);
  strcpy(funcs[0].name, "hello");
  funcs[0].func = rpc_hello;
  /* Tries up to 50 ports. port is stored inside the call because ++p still runs after a success,
     which leaves p one past the port in use. */
  for (p = base; p < base + 50 && !server; ++p) server = rpc_server_create(port = p, funcs, 1);
  CHECK(server != NULL);
  if (!server) return;
  client = rpc_client_create("127.0.0.1", port);
  CHECK(client != NULL && rpc_connect(client) == 0);

  /* Clearing the request leaves it without arguments; only the function name is set. */
  memset(&req, 0, sizeof req);
  req.func = "hello";
  text = rpc_fmsg_to_str(&req);
  CHECK(text != NULL && rpc_write(client, text, (int)strlen(text)) == (int)strlen(text));
  free(text);
  /* The wait is bounded, so a lost reply fails the check and does not hang the program. */
  reply = rpc_recv_msg_timeout(client, 2000);
  CHECK(reply != NULL && reply->status == 0 && strcmp(reply->msg, "hello") == 0);
  rpc_msg_free(reply);
  CHECK(rpc_delete(client) == 0);
  CHECK(rpc_delete(server) == 0);
  CHECK(g_rpc_ops.connect == socket_client_connect);
}
/* @@end rpc */

/* @@begin ciphers */
/* A program linked with libvelkor gets our crc32 (JAMCRC), not zlib's. */
static void check_ciphers(void) {
  unsigned char check[] = "123456789";
  unsigned char digest[16];
  /* Four 64-bit words make the 256-bit key; Simon128/256 runs 72 rounds and needs one round key
     for each. */
  uint64_t key[4] = {0, 1, 2, 3}, rk[72];
  unsigned char block[32] = {0}, back[32];
  uint8_t aes_key[32] = {0}, data[16] = {0}, out[16];
  uint8_t *w = aes_init(sizeof aes_key);
  make_crc_table();
  /* The 9 leaves out the terminating zero. zlib's crc32 gives 0xCBF43926 for these digits, and
     JAMCRC is its complement, 0x340BC6D9. */
  CHECK(crc32(0xFFFFFFFFu, check, 9) == 0x340BC6D9u);
  md5_buffer("", 0, digest);
  CHECK(digest[0] == 0xd4 && digest[15] == 0x7e);
  key_schedule(key, rk);
  /* Decrypts in place, with back as both input and output, over 32 bytes, which is two cipher
     blocks. */
  CHECK(simon_encrypt_all(32, block, back, rk) == 0 && simon_decrypt_all(32, back, back, rk) == 0);
  CHECK(memcmp(block, back, 32) == 0);
  CHECK(w != NULL);
  if (w) {
    /* The expanded key in w serves both directions and must be filled before either call; the
       buffer is freed here by the caller. */
    aes_key_expansion(aes_key, w);
    aes_cipher(16, data, out, w);
    aes_inv_cipher_16(out, out, w);
    CHECK(memcmp(out, data, 16) == 0);
    free(w);
  }
}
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
  /* The lengths follow in the order output, input, key: 32, 3 and 0, with NULL as the key. */
  CHECK(blake2s(d, abc, NULL, BLAKE2S_OUTBYTES, 3, 0) == 0 && d[0] == 0x50 && d[31] == 0x82);
  CHECK(blake2s_init(&bs, 32) == 0 && blake2s_update(&bs, abc, 3) == 0);
  CHECK(blake2s_final(&bs, d, 32) == 0 && d[0] == 0x50);
  /* A 33-byte digest is over the BLAKE2s limit of 32, so init must refuse it. */
  CHECK(blake2s_init(&bs, 33) == -1 && blake2s_IV[0] == 0x6A09E667u && blake2s_sigma[1][0] == 14);
  CHECK(blake256_rounds == 14);
  sph_blake256_init(&small);
  sph_blake256(&small, "", 0);
  /* With zero extra bits this amounts to a plain close, so the digest is that of the empty
     message. */
  sph_blake256_addbits_and_close(&small, 0, 0, d);
  CHECK(d[0] == 0x71 && d[1] == 0x6f); /* BLAKE-256 of the empty message */
  sph_blake512_init(&big);
  /* The length is 0, so abc is not hashed. The digest takes up the full 64 bytes of d. */
  sph_blake512(&big, abc, 0);
  sph_blake512_close(&big, d);
  CHECK(d[0] == 0xa8 && d[1] == 0xcf); /* BLAKE-512 of the empty message */
}
/* @@end hashes */

/* @@begin security */
#include <sys/stat.h>
extern int setenv(const char *name, const char *value, int overwrite);
extern int unsetenv(const char *name);
extern char *mkdtemp(char *tmpl);
/* Against a temporary root: no manifest fails; a manifest listing one file
 * with its digest (SHA-256 of "abc") passes. */
static void check_security(void) {
  char dir[] = "/tmp/velkor-c-api-XXXXXX", path[128];
  FILE *f;
  CHECK(mkdtemp(dir) != NULL);
  setenv("VELKOR_ROOT", dir, 1);
  CHECK(security_check() == -1);
  snprintf(path, sizeof path, "%s/etc", dir);
  mkdir(path, 0755);
  snprintf(path, sizeof path, "%s/etc/abc", dir);
  f = fopen(path, "w");
  /* The fclose matters as much as the write: it flushes the text to disk before security_check
     reads it. */
  CHECK(f && fputs("abc", f) >= 0 && fclose(f) == 0);
  snprintf(path, sizeof path, "%s/etc/velkor.manifest", dir);
  f = fopen(path, "w");
  /* The path in the manifest is relative to VELKOR_ROOT, without the temporary directory in front. */
  CHECK(f && fputs("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  /etc/abc\n", f) >= 0 &&
        fclose(f) == 0);
  CHECK(security_check() == 0);
  /* path still names the manifest. It goes first, then the listed file, then the directories that
     have become empty. */
  remove(path);
  snprintf(path, sizeof path, "%s/etc/abc", dir);
  remove(path);
  snprintf(path, sizeof path, "%s/etc", dir);
  remove(path);
  remove(dir);
  unsetenv("VELKOR_ROOT");
}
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
