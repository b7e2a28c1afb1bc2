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
/* Typed access to INI files (/etc/config/powers in its INI form,
 * /tmp/fan_runtime.cfg). A key is "<section>:<option>", compared without
 * regard to case; `option` arguments are printf formats expanded with the
 * arguments after the last fixed argument (the whole key at most 1023
 * characters). Every call loads the whole file; a setter that the
 * dictionary accepts writes the whole file back, atomically, as
 * "\n[%s]\n" section headers and "%-8s = %s\n" key lines (comments and
 * layout are not kept). Numbers are written "%ld", reals "%.1f". A file
 * that cannot be loaded reads as 0 (NULL for text) and is not changed.
 * No lock is taken: processes sharing a file lock around each call. */
struct _dictionary_; /* iniparser's dictionary */

/* Writes a loaded dictionary to `file` in the dump form: 0, or -1. */
int ini_save(struct _dictionary_ *d, const char *file) VELKOR_NOEXCEPT;
/* Number of keys of the section; 0 when missing, empty or not loadable. */
int ini_find_section(const char *file, const char *section) VELKOR_NOEXCEPT;
/* 1 if the key exists, else 0. */
int ini_find_option(const char *file, const char *section, const char *option, ...)
    VELKOR_NOEXCEPT __attribute__((format(printf, 3, 4)));
/* Copy of the value, or NULL (missing key or file). */
char *ini_get_string(const char *file, const char *section, const char *option, ...)
    VELKOR_NOEXCEPT __attribute__((format(printf, 3, 4)));
/* The value (automatic base); -1 for a missing key; 0 when the file does not load. */
long ini_get_long(const char *file, const char *section, const char *option, ...)
    VELKOR_NOEXCEPT __attribute__((format(printf, 3, 4)));
/* The value as atof reads it; 0.0 for a missing key or file. */
double ini_get_double(const char *file, const char *section, const char *option, ...)
    VELKOR_NOEXCEPT __attribute__((format(printf, 3, 4)));
/* Sets a key: 0 when set, -1 when refused (NULL value, a line break in the
 * value); 0 when the file cannot be loaded. */
int ini_set_string(const char *file, const char *section, const char *option, const char *value,
                   ...) VELKOR_NOEXCEPT __attribute__((format(printf, 3, 5)));
/* As ini_set_string with the value written as "%ld". */
int ini_set_long(const char *file, const char *section, const char *option, long value, ...)
    VELKOR_NOEXCEPT __attribute__((format(printf, 3, 5)));
/* As ini_set_string with the value written as "%.1f". */
int ini_set_double(const char *file, const char *section, const char *option, double value, ...)
    VELKOR_NOEXCEPT __attribute__((format(printf, 3, 5)));
/* Prints the file in the dump form to standard output; 0. */
int ini_dump(const char *file) VELKOR_NOEXCEPT;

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
