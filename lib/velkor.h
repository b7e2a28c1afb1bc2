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
/* Typed access to UCI configuration files (/etc/config/..., /tmp/platform,
 * /data/local_cfg ...). A file is named by its absolute path; its package
 * name is the last path component. Sections are addressed by name. Every
 * call loads the file afresh; a setter or delete that returns 0 has saved
 * the whole file atomically. `option` arguments are printf formats expanded
 * (once, to at most 1023 characters) with the arguments after the last
 * fixed argument; `list` arguments are plain names. Returned text is a copy
 * the caller frees. A file that is not in UCI syntax does not load and is
 * never changed. */
struct uci_context;
struct uci_package;
struct uci_section;

/* An open file, owned by the caller from uci_init_by_section to uci_deinit. */
struct uci {
  struct uci_context *ctx;     /* the context created for this handle */
  struct uci_package *pkg;     /* the loaded file */
  struct uci_section *section; /* the section found by name, or NULL */
};

/* A handle on `file` with `section` found, or NULL (file does not load, or
 * no such section). */
struct uci *uci_init_by_section(const char *file, const char *section) VELKOR_NOEXCEPT;
/* Releases the handle (NULL is fine); saves the file first when `save`. */
void uci_deinit(struct uci *uci, int save) VELKOR_NOEXCEPT;
/* 1 if the file loads and has the section, else 0. */
int uci_find_section(const char *file, const char *section) VELKOR_NOEXCEPT;
/* 1 if the section has a string option of that name with a value, else 0. */
int uci_find_option(const char *file, const char *section, const char *option, ...)
    VELKOR_NOEXCEPT __attribute__((format(printf, 3, 4)));
/* As uci_find_option on an open handle's section; 0 for NULL. */
int _uci_find_option(struct uci *uci, const char *option, ...) VELKOR_NOEXCEPT
    __attribute__((format(printf, 2, 3)));
/* Copy of a string option's value, or NULL. */
char *uci_get_option_string(const char *file, const char *section, const char *option, ...)
    VELKOR_NOEXCEPT __attribute__((format(printf, 3, 4)));
/* As uci_get_option_string; also logs when the file or section cannot be opened. */
char *_uci_get_option_string(const char *file, const char *section, const char *option, ...)
    VELKOR_NOEXCEPT __attribute__((format(printf, 3, 4)));
/* The option as a number (automatic base), or -1 when missing. */
long uci_get_option_long(const char *file, const char *section, const char *option, ...)
    VELKOR_NOEXCEPT __attribute__((format(printf, 3, 4)));
/* Sets a string option, creating the file and the section (of type
 * `package`) when missing. An empty value removes the option. 0 or -1. */
int uci_set_option_string_with_package(const char *file, const char *package, const char *section,
                                       const char *option, const char *value, ...) VELKOR_NOEXCEPT
    __attribute__((format(printf, 4, 6)));
/* As above with the package named after the file. */
int uci_set_option_string(const char *file, const char *section, const char *option,
                          const char *value, ...) VELKOR_NOEXCEPT
    __attribute__((format(printf, 3, 5)));
/* As uci_set_option_string with the value written as "%ld". */
int uci_set_option_long(const char *file, const char *section, const char *option, long value, ...)
    VELKOR_NOEXCEPT __attribute__((format(printf, 3, 5)));
/* Number of values of a list option, or -1. */
int uci_list_get_len(const char *file, const char *section, const char *list) VELKOR_NOEXCEPT;
/* Copy of the list value at `index` (from 0), or NULL. */
char *uci_list_get_string(const char *file, const char *section, const char *list, int index)
    VELKOR_NOEXCEPT;
/* That list value as a number (automatic base), or -1. */
long uci_list_get_long(const char *file, const char *section, const char *list, int index)
    VELKOR_NOEXCEPT;
/* Deletes an option: 0 also for a missing file or section; -1 for a missing option. */
int uci_delete_option(const char *file, const char *section, const char *option, ...)
    VELKOR_NOEXCEPT __attribute__((format(printf, 3, 4)));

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
/* AES (FIPS-197), ECB over 16-byte blocks, 128-, 192- or 256-bit keys.
 * aes_init and aes_key_expansion set the process-wide Nk, Nr and R: call them
 * once at start-up, before threads share the cipher. After that aes_cipher
 * and aes_inv_cipher only read Nb, Nr and the caller's expanded key, so any
 * number of threads may use one expanded key at once. */
extern const int Nb;          /* columns of the state: 4 */
extern int Nk;                /* key length in 32-bit words, set by aes_init */
extern int Nr;                /* number of rounds, set by aes_init */
extern uint8_t R[4];          /* round-constant word filled by Rcon */
extern const uint8_t s_box[256];
extern const uint8_t inv_s_box[256];

/* GF(2^8) arithmetic and the FIPS-197 building blocks; a state is 4 rows of
 * Nb bytes (row r, column c at state[Nb*r + c]), a word is 4 bytes. */
uint8_t gadd(uint8_t a, uint8_t b) VELKOR_NOEXCEPT;
uint8_t gsub(uint8_t a, uint8_t b) VELKOR_NOEXCEPT;
uint8_t gmult(uint8_t a, uint8_t b) VELKOR_NOEXCEPT;
void coef_add(uint8_t a[], uint8_t b[], uint8_t d[]) VELKOR_NOEXCEPT;
void coef_mult(uint8_t *a, uint8_t *b, uint8_t *d) VELKOR_NOEXCEPT;
uint8_t *Rcon(uint8_t i) VELKOR_NOEXCEPT;
void add_round_key(uint8_t *state, uint8_t *w, uint8_t r) VELKOR_NOEXCEPT;
void mix_columns(uint8_t *state) VELKOR_NOEXCEPT;
void inv_mix_columns(uint8_t *state) VELKOR_NOEXCEPT;
void shift_rows(uint8_t *state) VELKOR_NOEXCEPT;
void inv_shift_rows(uint8_t *state) VELKOR_NOEXCEPT;
void sub_bytes(uint8_t *state) VELKOR_NOEXCEPT;
void inv_sub_bytes(uint8_t *state) VELKOR_NOEXCEPT;
void sub_word(uint8_t *w) VELKOR_NOEXCEPT;
void rot_word(uint8_t *w) VELKOR_NOEXCEPT;

/* Sets Nk/Nr for key_size bytes (24: AES-192, 32: AES-256, anything else:
 * AES-128) and returns a malloc'd, uninitialised expanded-key buffer of
 * 4*Nb*(Nr+1) bytes (176, 208 or 240) that the caller frees; NULL when out
 * of memory. */
uint8_t *aes_init(size_t key_size) VELKOR_NOEXCEPT;
/* Expands a key of 4*Nk bytes into w; follows aes_init for that key size. */
void aes_key_expansion(uint8_t *key, uint8_t *w) VELKOR_NOEXCEPT;
/* ceil(len/16) independent 16-byte blocks from in to out (both hold len
 * rounded up to 16; they may be the same buffer). len 0 does nothing. */
void aes_cipher(uint32_t len, uint8_t *in, uint8_t *out, uint8_t *w) VELKOR_NOEXCEPT;
void aes_inv_cipher(uint32_t len, uint8_t *in, uint8_t *out, uint8_t *w) VELKOR_NOEXCEPT;
void aes_cipher_16(uint8_t *in, uint8_t *out, uint8_t *w) VELKOR_NOEXCEPT;
void aes_inv_cipher_16(uint8_t *in, uint8_t *out, uint8_t *w) VELKOR_NOEXCEPT;

/* Simon128/256, ECB. A key is 4 little-endian 64-bit words (word j = bytes
 * 8j..8j+7); key_schedule expands it into 72 round keys. The _all functions
 * take the round keys, return -1 (and do nothing) when inlen is not a
 * multiple of 32, else process inlen bytes as 16-byte blocks and return 0.
 * in and out may be the same buffer. */
extern const uint64_t Z_VECTOR[310]; /* z0..z4, one bit per element */
void key_schedule(uint64_t *key, uint64_t *dest) VELKOR_NOEXCEPT;
int simon_encrypt_all(int inlen, const unsigned char *in, unsigned char *out, uint64_t *key)
    VELKOR_NOEXCEPT;
int simon_decrypt_all(int inlen, const unsigned char *in, unsigned char *out, uint64_t *key)
    VELKOR_NOEXCEPT;

/* CRC-32 over the reflected polynomial 0xEDB88320 with no inversion inside:
 * the caller gives the start value (0xFFFFFFFF: CRC-32/JAMCRC) and uses the
 * result as it is. make_crc_table fills crc_table; run it before crc32. */
extern unsigned int crc_table[256];
void make_crc_table(void) VELKOR_NOEXCEPT;
unsigned int crc32(unsigned int crc, unsigned char *buffer, unsigned int size) VELKOR_NOEXCEPT;

/* MD5 (RFC 1321), incremental. Digests are A, B, C, D, each little-endian. */
typedef uint32_t md5_uint32;
typedef struct md5_ctx {
  md5_uint32 A;
  md5_uint32 B;
  md5_uint32 C;
  md5_uint32 D;
  md5_uint32 total[2]; /* bytes so far: low word, high word */
  md5_uint32 buflen;   /* bytes waiting in buffer */
  char buffer[128];
} md5_ctx;
extern const unsigned char fillbuf[64]; /* 0x80 and zeros: the padding */
void md5_init_ctx(md5_ctx *ctx) VELKOR_NOEXCEPT;
/* len must be a multiple of 64. */
void md5_process_block(const void *buffer, size_t len, md5_ctx *ctx) VELKOR_NOEXCEPT;
void md5_process_bytes(const void *buffer, size_t len, md5_ctx *ctx) VELKOR_NOEXCEPT;
void *md5_finish_ctx(md5_ctx *ctx, void *resbuf) VELKOR_NOEXCEPT;
void *md5_read_ctx(const md5_ctx *ctx, void *resbuf) VELKOR_NOEXCEPT;
void *md5_buffer(const char *buffer, size_t len, void *resblock) VELKOR_NOEXCEPT;
/* Digest of the rest of stream; 0, or 1 on a read error (resblock untouched). */
int md5_stream(FILE *stream, void *resblock) VELKOR_NOEXCEPT;

/* @@end ciphers */


/* ======================================================================
 * mining hash functions: SHA-256, BLAKE2s, BLAKE
 * ====================================================================== */
/* @@begin hashes */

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
