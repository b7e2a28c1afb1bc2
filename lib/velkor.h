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

#include <stdbool.h>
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
/* Control-board platforms (platform_cfg.platform_type). */
enum { PLATFORM_UNKNOWN = 0, ALLWINNER_H3 = 1, ALLWINNER_H6 = 2, ZYNQ = 3 };

#define SLOT_COUNT 3

/* The control board, from /tmp/platform. */
typedef struct platform_cfg {
  char *name;
  char *version;
  int platform_type;
  int gpio_led_red;
  int gpio_led_green;
  int gpio_key_ip;
  int gpio_key_reset;
  int gpio_board_plug[SLOT_COUNT];
  int gpio_board_reset[SLOT_COUNT];
  int gpio_board_reset_detect[SLOT_COUNT];
} platform_cfg;

/* The miner model and the mining-process parameters, from the "default"
 * section of /etc/config/cgminer. */
typedef struct cgminer_cfg {
  char *miner_type;
  unsigned short chip_id;
  int asicboost;
  int liquid_cooling;
  int osc_freq;
  int chip_test_start_freq;
  char *api_allow;
  char *api_listen;
  char *api_network;
  int baud_rate;
  int board_num;
  int chip_num;
  int chip_column_num;
  int work_interval;
  int temp_chips;
  int temp_sensors_per_chip;
  int upfreq_pass_cores_percent;
  int upfreq_pass_chips_percent;
  int cool_temp;
  int pre_heat_temp;
  int pre_heat_end_freq;
  int pre_heat_timeout;
} cgminer_cfg;

/* One hash board's EEPROM data, from section "eeprom<slot>" of /tmp/eeprom. */
typedef struct eeprom {
  int bin_version;
  int bin_type;
  char leak_current;
  char *pcb_data;
  char *miner_type;
  char *pcb_version;
  int chip_num;
  char *time_stamp;
  char *chip_data;
  int factory_test;
  int cal_power;
  int slot;
  bool valid;
} eeprom;

typedef struct eeprom_cfg {
  int count;
  int bin_version;
  int bin_type;
  char leak_current;
  eeprom eeprom[SLOT_COUNT];
} eeprom_cfg;

extern platform_cfg g_platform_cfg;
extern cgminer_cfg g_cgminer_cfg;
extern eeprom_cfg g_eeprom_cfg;

int load_platform_cfg(void) VELKOR_NOEXCEPT;
int load_cgminer_cfg(void) VELKOR_NOEXCEPT;
int load_eeprom_cfg(void) VELKOR_NOEXCEPT;
/* Leakage class letters: A..H, J..N, P..Z (no I, no O). */
char leak(int id) VELKOR_NOEXCEPT;
int leak_id(char letter) VELKOR_NOEXCEPT;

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
