/*
 * velkor.h - the public C interface of libvelkor, the shared library of the
 * control board: configuration files, power supply, fans and temperature,
 * GPIO, error codes, file and command helpers, the firmware upgrade, a small
 * JSON-over-TCP RPC framework, ciphers, checksums and the hashes of mining.
 *
 * Conventions
 *  1. Results: 0 is success, -1 (or another negative number passed up) is
 *     failure; predicates return 1 or 0. Number getters return -1 for a
 *     missing value; text getters return NULL for a missing value. The
 *     library never sets errno for its callers.
 *  2. Ownership: text returned by a getter is a malloc'd copy that the caller
 *     frees with free(); records own their texts; constant texts (tables,
 *     names) belong to the library and are never freed.
 *  3. NULL: a NULL pointer argument where a value is required is a failure
 *     (-1 or NULL), never a crash, unless a function says otherwise.
 *  4. Paths are absolute as on the board. When the environment variable
 *     VELKOR_ROOT is set, every absolute path is taken below that directory,
 *     so the library can run against a simulated board tree.
 *  5. Configuration files are read afresh on every call (no cache); a UCI
 *     change is in the file when its setter returns, saved atomically.
 *  6. Option and key names of the UCI and INI functions are printf-style
 *     formats; pass a name that comes from outside as the argument of "%s".
 *  7. Thread safety: functions that touch only their arguments are
 *     re-entrant. The global records (g_*) belong to the process that loads
 *     them; load them before sharing them between threads.
 *  8. Logging goes to syslog under the identity of the calling program.
 *  9. Every function is declared with VELKOR_NOEXCEPT (noexcept in C++).
 */
#ifndef VELKOR_H
#define VELKOR_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

/* Every exported function is noexcept in C++: no exception crosses this
 * interface. Definitions repeat the marker. */
#ifdef __cplusplus
#define VELKOR_NOEXCEPT noexcept
extern "C" {
#else
#define VELKOR_NOEXCEPT
#endif

/* Everything declared here is the exported interface of the library; all
 * other symbols of libvelkor are hidden. */
#pragma GCC visibility push(default)

/* ======================================================================
 * logging and fatal assertion
 * ====================================================================== */
/* @@begin log */
/* One syslog record with `priority` (LOG_ERR, LOG_INFO ...). */
void _log(int priority, const char *fmt, ...) VELKOR_NOEXCEPT __attribute__((format(printf, 2, 3)));
/* Fatal assertion: logs and prints a banner with function, line and
 * condition, then ends the process with a core dump. Never returns. */
void _assert(const char *func, int line, const char *condition, const char *fmt, ...)
    VELKOR_NOEXCEPT __attribute__((noreturn, format(printf, 4, 5)));

/* @@end log */


/* ======================================================================
 * file, command and system utilities
 * ====================================================================== */
/* @@begin utils */

/* @@end utils */


/* ======================================================================
 * error-code registry
 * ====================================================================== */
/* @@begin error_code */

/* @@end error_code */


/* ======================================================================
 * numeric and encoding helpers
 * ====================================================================== */
/* @@begin numeric */

/* @@end numeric */


/* ======================================================================
 * GPIO access
 * ====================================================================== */
/* @@begin gpio */

/* @@end gpio */


/* ======================================================================
 * UCI access layer
 * ====================================================================== */
/* @@begin uci_ops */

/* @@end uci_ops */


/* ======================================================================
 * INI access layer
 * ====================================================================== */
/* @@begin ini */

/* @@end ini */


/* ======================================================================
 * platform, miner and hash-board configuration
 * ====================================================================== */
/* @@begin board_cfg */

/* @@end board_cfg */


/* ======================================================================
 * power configuration
 * ====================================================================== */
/* @@begin power_cfg */

/* @@end power_cfg */


/* ======================================================================
 * pools configuration
 * ====================================================================== */
/* @@begin pools_cfg */

/* @@end pools_cfg */


/* ======================================================================
 * local tuning record
 * ====================================================================== */
/* @@begin local_cfg */

/* @@end local_cfg */


/* ======================================================================
 * power HAL front-end, supply table and backends
 * ====================================================================== */
/* @@begin power_hal */

/* @@end power_hal */


/* ======================================================================
 * fan and temperature HAL
 * ====================================================================== */
/* @@begin fan_hal */

/* @@end fan_hal */


/* ======================================================================
 * fans configuration and fan runtime settings
 * ====================================================================== */
/* @@begin fans_cfg */

/* @@end fans_cfg */


/* ======================================================================
 * upgrade package verification and installation
 * ====================================================================== */
/* @@begin upgrade */

/* @@end upgrade */


/* ======================================================================
 * RPC framework: sockets, messages, endpoints
 * ====================================================================== */
/* @@begin rpc */

/* @@end rpc */


/* ======================================================================
 * ciphers and checksums: AES, Simon, CRC-32, MD5
 * ====================================================================== */
/* @@begin ciphers */

/* @@end ciphers */


/* ======================================================================
 * mining hash functions: SHA-256, BLAKE2s, BLAKE
 * ====================================================================== */
/* @@begin hashes */
/* SHA-256 (FIPS 180-4) with an entry that continues from a midstate.
 * `tot_len` and `len` are 32-bit byte counts: digests are exact for messages
 * shorter than 512 MiB. */
typedef struct {
  unsigned int tot_len;     /* bytes already compressed (whole blocks) */
  unsigned int len;         /* bytes waiting in block (0..63 between calls) */
  unsigned char block[128]; /* waiting bytes; two blocks so padding fits */
  uint32_t h[8];            /* chaining value */
} sha256_ctx;

extern const uint32_t sha256_k[64]; /* round constants */
extern const uint32_t sha256_h0[8]; /* initial chaining value */

void sha256_init(sha256_ctx *ctx) VELKOR_NOEXCEPT;
void sha256_update(sha256_ctx *ctx, const unsigned char *message, unsigned int len) VELKOR_NOEXCEPT;
void sha256_final(sha256_ctx *ctx, unsigned char *digest) VELKOR_NOEXCEPT;
void sha256(const unsigned char *message, unsigned int len, unsigned char *digest) VELKOR_NOEXCEPT;
/* Compresses block_nb whole 64-byte blocks into ctx->h; counters untouched. */
void sha256_transf(sha256_ctx *ctx, const unsigned char *message, unsigned int block_nb)
    VELKOR_NOEXCEPT;
/* midstate: 32 bytes, the eight chaining words after the first 64-byte block,
 * word 0 first, each word little-endian. The digest that follows counts that
 * block: sha256_with_midstate(rest) == sha256(first block || rest). */
void sha256_init_with_midstate(sha256_ctx *ctx, const unsigned char *midstate) VELKOR_NOEXCEPT;
void sha256_with_midstate(const unsigned char *message, unsigned int len,
                          const unsigned char *midstate, unsigned char *digest) VELKOR_NOEXCEPT;

/* BLAKE2s (RFC 7693). Every function returns 0, or -1 on a bad parameter.
 * These names are also libb2's, with another state layout: never load both
 * into one process's global symbol scope. */
enum blake2s_constant {
  BLAKE2S_BLOCKBYTES = 64,
  BLAKE2S_OUTBYTES = 32,
  BLAKE2S_KEYBYTES = 32,
  BLAKE2S_SALTBYTES = 8,
  BLAKE2S_PERSONALBYTES = 8
};

typedef struct __blake2s_param {
  uint8_t digest_length;
  uint8_t key_length;
  uint8_t fanout;
  uint8_t depth;
  uint32_t leaf_length;
  uint8_t node_offset[6];
  uint8_t node_depth;
  uint8_t inner_length;
  uint8_t salt[BLAKE2S_SALTBYTES];
  uint8_t personal[BLAKE2S_PERSONALBYTES];
} blake2s_param;

typedef struct __blake2s_state {
  uint32_t h[8];                         /* chaining value */
  uint32_t t[2];                         /* byte counter, low word first */
  uint32_t f[2];                         /* finalisation flags */
  uint8_t buf[2 * BLAKE2S_BLOCKBYTES];   /* up to two blocks of waiting input */
  size_t buflen;                         /* bytes in buf */
  uint8_t last_node;                     /* set for the last node of a tree */
} blake2s_state;

extern const uint32_t blake2s_IV[8];
extern const uint8_t blake2s_sigma[10][16];

int blake2s_init_param(blake2s_state *S, const blake2s_param *P) VELKOR_NOEXCEPT;
int blake2s_init(blake2s_state *S, const uint8_t outlen) VELKOR_NOEXCEPT;
int blake2s_init_key(blake2s_state *S, const uint8_t outlen, const void *key,
                     const uint8_t keylen) VELKOR_NOEXCEPT;
int blake2s_update(blake2s_state *S, const uint8_t *in, uint64_t inlen) VELKOR_NOEXCEPT;
int blake2s_final(blake2s_state *S, uint8_t *out, uint8_t outlen) VELKOR_NOEXCEPT;
int blake2s_compress(blake2s_state *S, const uint8_t block[BLAKE2S_BLOCKBYTES]) VELKOR_NOEXCEPT;
/* One-shot; a keyed hash only when key is given and keylen is not 0. */
int blake2s(uint8_t *out, const void *in, const void *key, const uint8_t outlen,
            const uint64_t inlen, uint8_t keylen) VELKOR_NOEXCEPT;

/* BLAKE-224/256/384/512, the final SHA-3 competition version. `cc` points to
 * a context of the matching size; close and addbits_and_close re-initialise
 * it for the next message. */
typedef uint32_t sph_u32;
typedef uint64_t sph_u64;

typedef struct {
  unsigned char buf[64]; /* waiting input */
  size_t ptr;            /* bytes in buf */
  sph_u32 H[8];          /* chaining value */
  sph_u32 S[4];          /* salt, always zero */
  sph_u32 T0, T1;        /* bit counter, low word first */
} sph_blake_small_context;

typedef struct {
  unsigned char buf[128];
  size_t ptr;
  sph_u64 H[8];
  sph_u64 S[4];
  sph_u64 T0, T1;
} sph_blake_big_context;

/* Round switch of BLAKE-224/256, initially 14: rounds 8..13 run only while
 * it is exactly 14, otherwise the 8-round variant is computed. Process-wide
 * and unsynchronised: set it before hashing starts. */
extern int blake256_rounds;
void sph_blake256_set_rounds(int rounds) VELKOR_NOEXCEPT;

void sph_blake224_init(void *cc) VELKOR_NOEXCEPT;
void sph_blake224(void *cc, const void *data, size_t len) VELKOR_NOEXCEPT;
void sph_blake224_close(void *cc, void *dst) VELKOR_NOEXCEPT;
void sph_blake224_addbits_and_close(void *cc, unsigned ub, unsigned n, void *dst) VELKOR_NOEXCEPT;
void sph_blake256_init(void *cc) VELKOR_NOEXCEPT;
void sph_blake256(void *cc, const void *data, size_t len) VELKOR_NOEXCEPT;
void sph_blake256_close(void *cc, void *dst) VELKOR_NOEXCEPT;
void sph_blake256_addbits_and_close(void *cc, unsigned ub, unsigned n, void *dst) VELKOR_NOEXCEPT;
void sph_blake384_init(void *cc) VELKOR_NOEXCEPT;
void sph_blake384(void *cc, const void *data, size_t len) VELKOR_NOEXCEPT;
void sph_blake384_close(void *cc, void *dst) VELKOR_NOEXCEPT;
void sph_blake384_addbits_and_close(void *cc, unsigned ub, unsigned n, void *dst) VELKOR_NOEXCEPT;
void sph_blake512_init(void *cc) VELKOR_NOEXCEPT;
void sph_blake512(void *cc, const void *data, size_t len) VELKOR_NOEXCEPT;
void sph_blake512_close(void *cc, void *dst) VELKOR_NOEXCEPT;
void sph_blake512_addbits_and_close(void *cc, unsigned ub, unsigned n, void *dst) VELKOR_NOEXCEPT;
/* @@end hashes */


/* ======================================================================
 * integrity check of installed files
 * ====================================================================== */
/* @@begin security */

/* @@end security */


#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* VELKOR_H */
