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
/* Files. Paths are board paths (see convention 4). Each call opens, does one
 * read or write, and closes; failures are logged at err level. */
/* 1 if the path exists (any kind), else 0. */
int file_exist(const char *filename) VELKOR_NOEXCEPT;
/* 1 if the path exists and is a directory, else 0. */
int dir_exist(const char *dirname) VELKOR_NOEXCEPT;
/* One read of at most `len` bytes: the count read, or -1. */
int file_read(const char *file, char *data, int len) VELKOR_NOEXCEPT;
/* One write of `len` bytes (created 0644, never truncated): the write's
 * result, or -1. */
int file_write(const char *file, const char *data, int len) VELKOR_NOEXCEPT;
/* Reads at most max_len - 1 bytes as text into `result`, terminated, one
 * trailing newline removed: 0, or the negative read result. */
int file_read_str(const char *file, char *result, int max_len) VELKOR_NOEXCEPT;
/* Writes exactly `len` bytes of `result`, as file_write. */
int file_write_str(const char *file, const char *result, int len) VELKOR_NOEXCEPT;
/* The file's text as a number (automatic base; no number reads as 0)
 * through `val`: 0, or -1 when unreadable. */
int file_read_long(const char *file, int *val) VELKOR_NOEXCEPT;
/* The file's number, or -1 when unreadable or negative. */
int file_read_positive_long(const char *file) VELKOR_NOEXCEPT;
/* Writes "%d\n" at the start of the file (not truncated), as file_write. */
int file_write_long(const char *file, int val) VELKOR_NOEXCEPT;
/* Appends the formatted text as it is (one write): 0, or -1. */
int log_to_file(const char *file, const char *fmt, ...) VELKOR_NOEXCEPT
    __attribute__((format(printf, 2, 3)));

/* Commands: fixed command lines through the shell. Never put outside input
 * into `cmd`. */
/* The first output line (newline kept, at most max_len - 1 characters) in
 * `result`: 0, or -1 when the command cannot start or prints nothing. */
int get_command_result_str(const char *cmd, char *result, int max_len) VELKOR_NOEXCEPT;
/* The first output line as a number (automatic base), or -1. */
int get_command_result_long(const char *cmd) VELKOR_NOEXCEPT;
/* The value of the FIRMWARE_VERSION line of /etc/ostrel_release with its
 * newline, as get_command_result_str. */
int get_firmware_version(char *version, int max_len) VELKOR_NOEXCEPT;
/* Returns only when no other process of that name runs (five checks, one
 * second apart); otherwise logs and exits with status 1. */
void ensure_only_one_process(const char *process_name) VELKOR_NOEXCEPT;
/* Core files of up to 60 MiB, named /tmp/<program>.core. */
void enable_coredump(void) VELKOR_NOEXCEPT;
/* Seconds since boot (kernel system information), or -1. */
int get_uptime(void) VELKOR_NOEXCEPT;
/* Whole seconds of the boot-time clock (monotonic, counts suspend). */
long get_boot_time(void) VELKOR_NOEXCEPT;
/* "XX:XX:XX:XX:XX:XX" of the board's interface (VELKOR_IFACE, eth0) into
 * `addr` of `len` bytes: the length of the full text (17), or -1. */
int get_mac_addr(char *addr, int len) VELKOR_NOEXCEPT;
/* The variable's value (the environment's storage, not a copy), or NULL
 * (logged at warning level). */
char *get_env_variable(const char *name) VELKOR_NOEXCEPT;
/* The variable's value as a decimal number, or -1 when unset. */
int get_pin_index(const char *name) VELKOR_NOEXCEPT;

/* Parameter parsing. */
/* The next token of *param up to ',' ':' or '-' (the separator becomes NUL,
 * *param moves past it, NULL after the last token); NULL when *param is. */
char *get_str_from_para(char **param) VELKOR_NOEXCEPT;
/* The next token as a number in `base` (0: automatic), or -1 when none. */
int get_num_from_param(char **param, int base) VELKOR_NOEXCEPT;
/* Every token of `str` separated by ',' or blank, as a number (automatic
 * base, an empty token is 0), stored in order into `argv`, which must hold
 * them all: the number stored; 0 for NULL. */
int string_to_int_args(const char *str, int *argv) VELKOR_NOEXCEPT;

/* Appends the event line "<ctime>|code|action|cgminer|cause\n" to `logfile`
 * in one write and flushes the file systems: 0, or -1. */
int log_event(const char *code, const char *action, const char *cause,
              const char *logfile) VELKOR_NOEXCEPT;
/* @@end utils */


/* ======================================================================
 * error-code registry
 * ====================================================================== */
/* @@begin error_code */
/* Active codes are files under /tmp/error_code/: "<code>" visible, ".<code>"
 * hidden, each holding one line "time|level|code|reason\n". */
struct runtime_error {
  int count;             /* visible codes found by the last load_error_codes */
  int errors[256];
  int hide_count;        /* distinct codes seen by record_error_code_twice_in_time */
  int hide_errors[256];
  long last_time[256];   /* boot-clock second of the latest occurrence */
};
/* The per-process bookkeeping. Callers serialise the functions that write it
 * (load_error_codes, record_error_code_twice_in_time). */
extern struct runtime_error g_runtime_error;

/* A row of the level table: level 1 marks a factory error, others are 0. */
struct error_level {
  int code;
  int level;
};

/* Records the code visible: 0. A NULL `reason` leaves an empty file. */
int record_error_code(int code, const char *reason, ...) VELKOR_NOEXCEPT
    __attribute__((format(printf, 2, 3)));
/* Records the code hidden unless it occurred in this process less than
 * `time` seconds before: 0. */
int record_error_code_twice_in_time(int code, int time, const char *reason, ...) VELKOR_NOEXCEPT
    __attribute__((format(printf, 3, 4)));
/* 1 if the visible (hidden) file of the code exists, else 0. */
int find_error_code(int code) VELKOR_NOEXCEPT;
int find_hide_error_code(int code) VELKOR_NOEXCEPT;
/* Removes the visible file if present: 0. */
int remove_error_code(int code) VELKOR_NOEXCEPT;
/* Fills count and errors of g_runtime_error from the visible files (at most
 * 256): 0, or -1 when the listing cannot be run. */
int load_error_codes(void) VELKOR_NOEXCEPT;
/* The code's level from the table, 0 when not listed. */
int error_code_get_level(int code) VELKOR_NOEXCEPT;
/* The constant text of a supply error bit ("Power Unknow error." for others). */
const char *get_power_error_string(int power_error_code) VELKOR_NOEXCEPT;
/* @@end error_code */


/* ======================================================================
 * numeric and encoding helpers
 * ====================================================================== */
/* @@begin numeric */
#include <stdbool.h>
/* Pure functions over arrays of `len` elements: no state, no lock, no log.
 * Averages, extremes and sums give 0 when len is 0. */
unsigned char avg_uchar(const unsigned char *a, unsigned int len) VELKOR_NOEXCEPT;
unsigned int avg_uint(const unsigned int *a, unsigned int len) VELKOR_NOEXCEPT;
/* Summed and divided as 32-bit unsigned: the mean for non-negative values. */
unsigned int avg_int(const int *a, unsigned int len) VELKOR_NOEXCEPT;
double avg_double(const double *a, unsigned int len) VELKOR_NOEXCEPT;
unsigned int max_uint(const unsigned int *a, unsigned int len) VELKOR_NOEXCEPT;
unsigned int min_uint(const unsigned int *a, unsigned int len) VELKOR_NOEXCEPT;
int max_int(const int *a, unsigned int len) VELKOR_NOEXCEPT;
int min_int(const int *a, unsigned int len) VELKOR_NOEXCEPT;
int sum_int(const int *a, unsigned int len) VELKOR_NOEXCEPT;
/* The largest of at most 16 elements; 0.0 when len is 0 or above 16. */
double max_double(const double *a, unsigned int len) VELKOR_NOEXCEPT;

/* Stable bubble sorts in place; each exchange is applied to `index` too.
 * 0, or -1 when len is 0. */
int min_sort_with_index(unsigned int *a, unsigned int *index, unsigned int len) VELKOR_NOEXCEPT;
int min_sort_with_index_int(int *a, unsigned int *index, unsigned int len) VELKOR_NOEXCEPT;
int max_int_sort_with_index(int *a, int *index, unsigned int len) VELKOR_NOEXCEPT;
int max_double_sort_with_index(double *a, int *index, unsigned int len) VELKOR_NOEXCEPT;

/* Counts of elements against a target (or per-element targets); -1 when
 * len is 0. */
int sort_less_count(const unsigned int *a, unsigned int len, unsigned int target) VELKOR_NOEXCEPT;
int sort_less_count_int(const int *a, unsigned int len, const int *target) VELKOR_NOEXCEPT;
int greater_eq_count_int(const int *a, unsigned int len, int target) VELKOR_NOEXCEPT;
int array_greater_eq_count_int(const int *a, unsigned int len, const int *target) VELKOR_NOEXCEPT;

/* CRC-8 (poly 0x31, init 0xFF, no reflection, no final XOR) of the first
 * len - 1 bytes stored in the last byte: 0, or -1 when len < 2. */
int make_crc8(unsigned char *data, unsigned int len) VELKOR_NOEXCEPT;
/* True when the last byte is the CRC-8 of the bytes before it. */
bool is_crc_ok(const unsigned char *data, unsigned int len) VELKOR_NOEXCEPT;
/* dst[len - 1 - i] = src[i]; the buffers must not overlap. */
void reverse(unsigned char *dst, const unsigned char *src, unsigned int len) VELKOR_NOEXCEPT;
unsigned int reverse_32bit(unsigned int x) VELKOR_NOEXCEPT;
unsigned char reverse_8bit(unsigned char b) VELKOR_NOEXCEPT;
/* Copies size / 4 aligned 32-bit words (one access each), then the rest
 * byte by byte: `to`. Suits memory-mapped registers. */
void *cmemcpy(void *to, const void *from, size_t size) VELKOR_NOEXCEPT;

/* Hexadecimal text: lower-case when written, either case when read. */
void __bin2hex(char *s, const unsigned char *p, size_t len) VELKOR_NOEXCEPT;
/* A malloc'd text of the 2 * len digits; the caller frees it. */
char *bin2hex(const unsigned char *p, size_t len) VELKOR_NOEXCEPT;
/* True only when `hexstr` is exactly 2 * len hex digits, all stored in `p`. */
bool hex2bin(unsigned char *p, const char *hexstr, size_t len) VELKOR_NOEXCEPT;
/* Validators; file, func and line name the caller and are not used. */
bool _valid_hex(const char *s, const char *file, const char *func, int line) VELKOR_NOEXCEPT;
bool _valid_ascii(const char *s, const char *file, const char *func, int line) VELKOR_NOEXCEPT;
/* @@end numeric */


/* ======================================================================
 * GPIO access
 * ====================================================================== */
/* @@begin gpio */
/* Sysfs GPIO lines under /sys/class/gpio. Writes give the bytes written or
 * -1; a line that is not exported fails at the open (logged). */
/* 0 when already exported, else writes "<gpio>\n" to the export file. */
int gpio_export(int gpio) VELKOR_NOEXCEPT;
/* 0 when not exported, else writes "<gpio>\n" to the unexport file. */
int gpio_unexport(int gpio) VELKOR_NOEXCEPT;
/* Writes `dir` ("in", "out") with its terminating NUL to the direction file. */
int gpio_set_dir(int gpio, const char *dir) VELKOR_NOEXCEPT;
/* Writes "<value>\n" to the value file. */
int gpio_set_value(int gpio, int value) VELKOR_NOEXCEPT;
/* The line's value (0 or 1), or -1 when it cannot be read. */
int gpio_get_value(int gpio) VELKOR_NOEXCEPT;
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
  struct eeprom eeprom[SLOT_COUNT];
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
/* The operating point for the fitted supply and the boards' bin, from
 * /etc/config/powers (UCI or INI form). Voltages are in the active supply's
 * units and ordered by voltage_compare; -1 in a number means not configured.
 * Fields a form does not read keep their earlier value. */
typedef struct power_cfg {
  int is_low_power_mode;
  char *name; /* the supply the configuration was chosen for; owned */
  int power_max;
  int power_limit;
  int freq_target;
  int current_limit;
  int current_max;
  int voltage_min;
  int voltage_target;
  int voltage_limit;
  int pass_percent; /* INI form only */
  int power_min;    /* INI form only */
  int voltage_boot;
  int voltage_boot_high;
  int voltage_upfreq_step1;
  int chip_temp_target;
  int chip_temp_protect;
  int board_temp_target;
  int board_temp_protect;
  int use_chip_temp; /* INI form only */
} power_cfg;

extern power_cfg g_power_cfg;

/* Fills g_power_cfg for the supply labelled `name` and the boards' bin and
 * leakage class; needs a probed supply (its table row and voltage step).
 * 0, or -1 when the form fails or a required field stays negative. */
int load_power_cfg(const char *name, const eeprom_cfg *boards) VELKOR_NOEXCEPT;
/* The UCI form alone (no defaults, no final checks): 0 or -1. */
int load_power_uci_cfg(const char *name, const eeprom_cfg *boards) VELKOR_NOEXCEPT;
/* The INI form alone (no defaults, no final checks): 0 or -1. */
int load_power_ini_cfg(const char *name, const eeprom_cfg *boards) VELKOR_NOEXCEPT;

/* @@end power_cfg */


/* ======================================================================
 * pools configuration
 * ====================================================================== */
/* @@begin pools_cfg */
/* Three pools (entry N-1 is pool N) and the coin, from section "default" of
 * /etc/config/pools. Texts are owned by the record (NULL when absent);
 * coin_type may be the library's constant "UNKNOW". */
typedef struct pools_cfg {
  int is_security_mode; /* never changed by the loader */
  char *user[3];
  char *pw[3]; /* kept in memory only, never logged */
  char *url[3];
  char *coin_type;
} pools_cfg;

extern pools_cfg g_pools_cfg;

/* Fills g_pools_cfg: 0 when at least one pool has both URL and user, else -1
 * (coin_type then unchanged). */
int load_pools_cfg(void) VELKOR_NOEXCEPT;

/* @@end pools_cfg */


/* ======================================================================
 * local tuning record
 * ====================================================================== */
/* @@begin local_cfg */
/* The machine's own tuning result in /data/local_cfg (section "default"),
 * with the operating point and the board identities it was found for. */
typedef struct local_cfg {
  char *eeprom[SLOT_COUNT]; /* pcb_data of each slot at the save; owned */
  int version;              /* 3 is written; 0 when absent */
  int voltage_min;          /* lowest working voltage found; -1 none */
  int times;                /* tuning rounds counted */
  int complete;             /* rounds to pass before the next result is taken */
  int freq_target;
  int chip_temp_target;
  int board_temp_target;
} local_cfg;

extern local_cfg g_local_cfg;

/* Loads g_local_cfg: 0 when the record is kept or there is no file; -1 when
 * it no longer matches `power` and `boards` (the file is then deleted). */
int load_local_cfg(const power_cfg *power, const eeprom_cfg *boards) VELKOR_NOEXCEPT;
/* Takes one tuning result (negative: none) into the record prepared by
 * load_local_cfg and writes it: 0, or -1 when there was nothing to save or
 * the file could not be written. */
int save_local_cfg(int voltage_min, const power_cfg *power, const eeprom_cfg *boards) VELKOR_NOEXCEPT;

/* @@end local_cfg */


/* ======================================================================
 * power HAL front-end, supply table and backends
 * ====================================================================== */
/* @@begin power_hal */
/* Supply makers (power_hal.vender, power_info.vender). */
typedef enum power_vender {
  VENDER_UNKNOW = 0,
  VENDER_GOSPOWER = 1,
  VENDER_MEIC = 2,
  VENDER_HUNTKEY = 3,
  VENDER_RSPOWER = 4
} power_vender;

/* One row of the built-in supply table; a row without name ends it. */
typedef struct power_info {
  const char *name;
  int vender;
  int voltage_max;
  int voltage_min;
  int power_max;
  double efficiency;
  int current_max;
} power_info;

/* One power backend: identity, then its operation slots (any may be NULL). */
typedef struct power_hal {
  char name[16];
  char sw_version[16];
  char hw_version[16];
  int vender;
  power_info *info;
  int voltage_step; /* negative: a larger value is a lower voltage */
  int (*set_buffered)(void);
  int (*probe)(void);
  int (*set_upgrade)(const char *firmware_name, int name_len);
  int (*get_version)(void);
  int (*get_name)(char *name);
  int (*get_iout)(void);
  int (*get_vout)(void);
  int (*get_vout_set)(void);
  int (*set_vout_set)(int voltage);
  int (*set_enable)(int enable);
  int (*get_enable)(void);
  int (*get_status)(void);
  int (*get_errors)(void);
  int (*get_common_status)(void);
  int (*get_common_errors)(void);
  int (*get_sw_version)(char *sw_version);
  int (*get_hw_version)(char *hw_version);
  int (*get_serial_no)(char *serial_no);
  int (*get_vender)(void);
  int (*get_fan_speed)(int id);
  int (*get_temp)(int id);
} power_hal;

/* The built-in supply table: 9 rows and the end row. */
extern power_info s_power_list[10];
/* The three backends and the active one (NULL before a probe). */
extern power_hal g_power_common_hal;
extern power_hal g_power_eeprom_hal;
extern power_hal g_power_dummy_hal;
extern power_hal *g_power_hal;

/* Forwarding operations: the active backend's result, -1 with no active
 * supply; an empty slot gives 0 for readings, -1 for texts (buffer untouched). */
int power_hal_set_buffered(void) VELKOR_NOEXCEPT;
int power_hal_set_upgrade(const char *firmware_name, int name_len) VELKOR_NOEXCEPT;
int power_hal_get_version(void) VELKOR_NOEXCEPT;
int power_hal_get_name(char *name) VELKOR_NOEXCEPT;
int power_hal_get_iout(void) VELKOR_NOEXCEPT;
int power_hal_get_vout(void) VELKOR_NOEXCEPT;
int power_hal_get_vout_set(void) VELKOR_NOEXCEPT;
int power_hal_set_vout_set(int voltage) VELKOR_NOEXCEPT;
int power_hal_set_enable(int enable) VELKOR_NOEXCEPT;
int power_hal_get_enable(void) VELKOR_NOEXCEPT;
int power_hal_get_status(void) VELKOR_NOEXCEPT;
int power_hal_get_errors(void) VELKOR_NOEXCEPT;
int power_hal_get_common_status(void) VELKOR_NOEXCEPT;
int power_hal_get_common_errors(void) VELKOR_NOEXCEPT;
int power_hal_get_sw_version(char *sw_version) VELKOR_NOEXCEPT;
int power_hal_get_hw_version(char *hw_version) VELKOR_NOEXCEPT;
int power_hal_get_serial_no(char *serial_no) VELKOR_NOEXCEPT;
int power_hal_get_vender(void) VELKOR_NOEXCEPT;
int power_hal_get_fan_speed(int id) VELKOR_NOEXCEPT;
int power_hal_get_temp(int id) VELKOR_NOEXCEPT;

/* Finds the supply (common backend first, then EEPROM): >= 0, or -1. */
int power_hal_probe(void) VELKOR_NOEXCEPT;
/* Makes the dummy backend active. */
void power_set_dummy(void) VELKOR_NOEXCEPT;
int power_is_commom_hal(void) VELKOR_NOEXCEPT;
int power_is_eeprom_hal(void) VELKOR_NOEXCEPT;
/* The table row matched for the active supply, or NULL. */
power_info *power_get_info(void) VELKOR_NOEXCEPT;
const char *power_vender_to_str(int power_vender) VELKOR_NOEXCEPT;
/* Input power in watts from output current and voltage plus the fans, or -1. */
int power_hal_cal_input_power(int current, int voltage) VELKOR_NOEXCEPT;
int power_hal_get_input_power(void) VELKOR_NOEXCEPT;
/* Orders voltages in the direction of the active supply's voltage step:
 * 1 when a is the higher output voltage, -1 when lower, 0 when equal. */
int voltage_compare(int a, int b) VELKOR_NOEXCEPT;
int min_voltage(int a, int b) VELKOR_NOEXCEPT;
int max_voltage(int a, int b) VELKOR_NOEXCEPT;

/* @@end power_hal */


/* ======================================================================
 * fan and temperature HAL
 * ====================================================================== */
/* @@begin fan_hal */
/* The fan driver table (sysfs driver or FPGA PWM driver). */
typedef struct hal_fan_ops {
  int (*set_speed)(int percent);
  int (*get_speed)(int fan);
  int (*get_speed_percent)(void); /* may be NULL */
  int (*init)(void);
} hal_fan_ops;

extern hal_fan_ops g_hal_allwinner_fan_ops;
extern hal_fan_ops g_hal_fpga_fan_ops;
/* The active driver, NULL until fan_hal_init. */
extern hal_fan_ops *g_hal_fan_ops;
/* The mapped FPGA fan register block (NULL when it could not be mapped). */
extern volatile uint32_t *g_fpga_fan_speed_pwm_base_addr;

/* Selects the FPGA driver on ZYNQ, else the sysfs driver; its init's result. */
int fan_hal_init(int platform_type) VELKOR_NOEXCEPT;
/* Sets the duty unless it already reads `percent` (then 0). */
int fan_hal_set_speed_percent(int percent) VELKOR_NOEXCEPT;
/* The duty in percent, -1 when the driver cannot report it. */
int fan_hal_get_speed_percent(void) VELKOR_NOEXCEPT;
int fan_hal_get_raw_speed(int fan) VELKOR_NOEXCEPT;
/* Speed in rpm (raw reading x speed_vs_freq_times), -1 on a failed read. */
int fan_hal_get_runtime_speed(int fan) VELKOR_NOEXCEPT;
int fan_hal_get_max_speed(void) VELKOR_NOEXCEPT;
/* Watts drawn by fan 0 and fan 1 from their speeds. */
int fan_hal_get_all_power(void) VELKOR_NOEXCEPT;
/* The speed the fan's curve gives for the present duty, in rpm. */
int fan_hal_theoretical_speed(int fan) VELKOR_NOEXCEPT;
int fpga_set_pwm_freq_duty(int channel, int freq, int duty) VELKOR_NOEXCEPT;
int fpga_fan_hal_set_speed_percent(int percent) VELKOR_NOEXCEPT;
int fpga_fan_hal_get_speed(int fan) VELKOR_NOEXCEPT;
int fpga_fan_hal_init(void) VELKOR_NOEXCEPT;
/* Reads hwmon sensor `index` (0..9) in degrees into *temp: 0, or -1 when
 * unreadable or more than 3 degrees from the last accepted reading. */
int temp_hal_get_temp(int index, double *temp) VELKOR_NOEXCEPT;

/* @@end fan_hal */


/* ======================================================================
 * fans configuration and fan runtime settings
 * ====================================================================== */
/* @@begin fans_cfg */
#define FAN_MAX 2
#define FAN_SPEED_NODE_MAX 10

typedef struct fan_speed_node {
  int pwm_duty;
  int speed;
} fan_speed_node;

typedef struct fan {
  int speed_node_count;
  fan_speed_node speed_node[FAN_SPEED_NODE_MAX];
  int speed_vs_freq_times;
} fan;

typedef struct fans_cfg {
  int count;
  struct fan fans[FAN_MAX];
} fans_cfg;

extern fans_cfg g_fans_cfg;

/* Fan curves from /etc/config/fans: 0, or -1 on a missing or bad value. */
int load_fans_cfg(void) VELKOR_NOEXCEPT;

/* The fan runtime settings in /tmp/fan_runtime.cfg, shared between processes
 * under an exclusive file lock around each access. */
void fan_runtime_setting_init(void) VELKOR_NOEXCEPT;
void fan_set_auto_adjust_speed(int on) VELKOR_NOEXCEPT;
int is_fan_speed_auto_adjusted(void) VELKOR_NOEXCEPT;
void fan_set_detected(void) VELKOR_NOEXCEPT;
int fan_get_detected(void) VELKOR_NOEXCEPT;
void fan_set_target_temp(double t) VELKOR_NOEXCEPT;
/* target_temp + adjust_temp. */
double fan_get_target_temp(void) VELKOR_NOEXCEPT;
void fan_set_adjust_temp(double a) VELKOR_NOEXCEPT;
void fan_set_protect_temp(double t) VELKOR_NOEXCEPT;
double fan_get_protect_temp(void) VELKOR_NOEXCEPT;

/* @@end fans_cfg */


/* ======================================================================
 * upgrade package verification and installation
 * ====================================================================== */
/* @@begin upgrade */
/* The 184-byte header of an upgrade package file; on disk every integer is
 * 32-bit little-endian, in this order. The encrypted gzip tar archive of
 * ih_mdatasize bytes follows it. */
typedef struct image_header {
  uint32_t ih_tag;          /* 0x9A5BA57C */
  uint32_t ih_magic;        /* 0x8C790AFE firmware, 0x22FA87BD power supply firmware */
  uint32_t ih_version;      /* not examined */
  uint32_t ih_time;         /* creation, seconds since 1970 UTC */
  uint32_t ih_expire;       /* validity in hours from ih_time; 0: never expires */
  uint32_t ih_chiptype;     /* supply packages: n of the model label "UNIT%d" */
  uint32_t ih_vendortype;   /* supply packages: the supply maker code */
  uint32_t ih_datasize;     /* archive length after decryption */
  uint32_t ih_mdatasize;    /* encrypted length: a multiple of 32, >= ih_datasize */
  uint8_t ih_md5[16];       /* MD5 of the encrypted data */
  uint32_t ih_reserved[32]; /* not examined, unless signed packages are required */
  uint32_t ih_hcrc;         /* crc32 of bytes 0..179 from 0xFFFFFFFF, no final XOR */
} image_header_t;

/* Verifies, decrypts and extracts the package file at `package_bin` into
 * /tmp/, checks that it fits this control board and starts the thread that
 * runs /tmp/upgrade.sh: 1 when that thread runs, 0 when a step failed (each
 * failure is logged). The caller's file is left in place. Callers within one
 * process serialise their calls. */
int upgrade_miner_ok(char *package_bin) VELKOR_NOEXCEPT;
/* @@end upgrade */


/* ======================================================================
 * RPC framework: sockets, messages, endpoints
 * ====================================================================== */
/* @@begin rpc */
/* JSON requests {"func", "args"} and replies {"status", "msg"} over IPv4 TCP.
 * A server runs one accept thread and one connection thread per accepted
 * connection; the functions of its table run on the connection thread of
 * their request and answer with rpc_send_msg. Timeouts are milliseconds;
 * 2147483647 is an unbounded wait. Misuse of an endpoint (wrong kind or
 * state, a negative descriptor) ends the process through _assert. */
#include <jansson.h>
#include <pthread.h>

#define RPC_ADDR_LEN 32 /* dotted IPv4 text with its NUL */
#define OP_ERR (-1)     /* a timed wait failed */
#define OP_TIMEOUT (-2) /* nothing happened in time */

/* Transport operations; the endpoints call only these slots. */
typedef struct rpc_ops {
  int (*readline_timeout)(int fd, char *buf, int size, int timeout);
  int (*read_timeout)(int fd, void *buf, int size, int timeout);
  int (*write_timeout)(int fd, const void *buf, int size, int timeout);
  int (*listen)(int port);
  int (*wait_connect_timeout)(int fd, char *addr, int timeout);
  int (*connect)(const char *addr, int port);
  int (*close)(int fd);
} rpc_ops_t;

/* Bound to the socket_* functions below. */
extern rpc_ops_t g_rpc_ops;

/* Connects to dotted IPv4 `addr` (no name lookup); the socket is
 * non-blocking. Returns the descriptor or -1. */
int socket_client_connect(const char *addr, int port) VELKOR_NOEXCEPT;
/* Listens on all IPv4 addresses; returns the descriptor or -1. */
int socket_server_listen(int port) VELKOR_NOEXCEPT;
/* Accepts one connection within `timeout`: its descriptor, OP_ERR or
 * OP_TIMEOUT; `addr` (RPC_ADDR_LEN bytes) receives the peer's address. */
int socket_server_wait_connect_timeout(int fd, char *addr, int timeout) VELKOR_NOEXCEPT;
/* `timeout` bounds the whole call. Write and read return the bytes moved
 * when the time is up (a timeout is not an error), -1 on failure. */
int socket_write_timeout(int fd, const void *buf, int size, int timeout) VELKOR_NOEXCEPT;
int socket_read_timeout(int fd, void *buf, int size, int timeout) VELKOR_NOEXCEPT;
/* Reads until the bytes read hold a newline, `size` bytes came or the time
 * is up; what the last read brought behind the newline stays in `buf`.
 * Pass a size one less than the buffer to keep the text NUL-terminated. */
int socket_readline_timeout(int fd, char *buf, int size, int timeout) VELKOR_NOEXCEPT;
int socket_close(int fd) VELKOR_NOEXCEPT;

/* A request: `func` and the first `argc` of `args` are owned (malloc). A
 * request text with more than 64 arguments or with an argument that is not
 * a string is refused (NULL) rather than cut or altered; a record with
 * `argc` above 64 is not written. */
typedef struct rpc_fmsg {
  char *func;
  int argc;
  char *args[64];
} rpc_fmsg_t;

/* A reply: status >= 0 is usable; `msg` is owned and may be NULL. */
typedef struct rpc_msg {
  int status;
  char *msg;
} rpc_msg_t;

/* The string member `key` (belongs to `json`) or NULL. */
const char *json_object_get_string(json_t *json, const char *key) VELKOR_NOEXCEPT;
/* The integer member `key`, or -1 when missing, not an integer or outside
 * the range of int. */
int json_object_get_int(json_t *json, const char *key) VELKOR_NOEXCEPT;
/* Prints `func`, `argc` and every argument to standard output. */
void dump_args(const char *func, int argc, char **argv) VELKOR_NOEXCEPT;
/* Conversions; records are freed with their _free function, texts with
 * free(). Parsing returns NULL (and logs) for text that is no message. */
rpc_fmsg_t *rpc_str_to_fmsg(const char *str) VELKOR_NOEXCEPT;
char *rpc_fmsg_to_str(const rpc_fmsg_t *fmsg) VELKOR_NOEXCEPT;
void rpc_fmsg_free(rpc_fmsg_t *fmsg) VELKOR_NOEXCEPT;
rpc_msg_t *rpc_str_to_msg(const char *str) VELKOR_NOEXCEPT;
char *rpc_msg_to_str(const rpc_msg_t *msg) VELKOR_NOEXCEPT;
void rpc_msg_free(rpc_msg_t *msg) VELKOR_NOEXCEPT;

enum { RPC_LINK = 0, RPC_SERVER = 1, RPC_CLIENT = 2 };             /* endpoint kinds */
enum { RPC_DISCONNECT = 0, RPC_CONNECTING = 1, RPC_DELETE = 2 };   /* endpoint states */

struct rpc_server;

/* Membership in a server's list of links. */
struct rpc_list {
  struct rpc_list *next, *prev;
};

/* One endpoint: a client, a server (inside rpc_server) or a link (the
 * server's side of one accepted connection). */
typedef struct rpc {
  int type;
  int fd;
  int state;
  char addr[RPC_ADDR_LEN];
  int port;
  struct rpc_server *srpc;
  struct rpc_list entry;
  pthread_t tid;
  pthread_mutex_t mutex; /* for the users of a client or link; unused inside */
} rpc_t;

/* A function of a server's table; its result is ignored. It runs on the
 * connection thread of the request and answers with rpc_send_msg. */
typedef void *(*rpc_func_callback_t)(rpc_t *rpc, int argc, char **argv);

typedef struct rpc_func {
  char name[32];
  rpc_func_callback_t func;
} rpc_func_t;

/* A server; its address is the address of its `rpc` record. */
typedef struct rpc_server {
  rpc_t rpc;
  rpc_func_t *funcs;
  int nfuncs;
  struct rpc_list list; /* links, oldest first; guarded by `mutex` */
  pthread_t tid;
  pthread_mutex_t mutex;
} rpc_server_t;

/* Raw I/O on a connected endpoint, passed to g_rpc_ops. A message receive
 * may keep bytes of the next message for the next receive: do not mix raw
 * reads and message receives on one endpoint. I/O on an endpoint that is
 * being deleted fails with -1. */
int rpc_write_timeout(rpc_t *rpc, const void *buf, int size, int timeout) VELKOR_NOEXCEPT;
int rpc_write(rpc_t *rpc, const void *buf, int size) VELKOR_NOEXCEPT;
int rpc_read_timeout(rpc_t *rpc, void *buf, int size, int timeout) VELKOR_NOEXCEPT;
int rpc_read(rpc_t *rpc, void *buf, int size) VELKOR_NOEXCEPT;
int rpc_readline_timeout(rpc_t *rpc, char *buf, int size, int timeout) VELKOR_NOEXCEPT;
int rpc_readline(rpc_t *rpc, char *buf, int size) VELKOR_NOEXCEPT;

/* Client: create (NULL when `addr` has RPC_ADDR_LEN characters or more),
 * connect (again after a failure), end with rpc_delete. */
rpc_t *rpc_client_create(const char *addr, int port) VELKOR_NOEXCEPT;
int rpc_connect(rpc_t *rpc) VELKOR_NOEXCEPT;
int rpc_client_delete(rpc_t *rpc) VELKOR_NOEXCEPT;

/* Server: listens on `port` with a copy of the table (the first of two
 * equal names wins) and starts its accept thread; end with rpc_delete. */
rpc_t *rpc_server_create(int port, const rpc_func_t *funcs, int nfuncs) VELKOR_NOEXCEPT;
rpc_t *rpc_wait_connect_timeout(rpc_t *rpc, int timeout) VELKOR_NOEXCEPT;
rpc_t *rpc_wait_connect(rpc_t *rpc) VELKOR_NOEXCEPT;
rpc_func_callback_t rpc_server_find_func(rpc_server_t *srpc, const char *name) VELKOR_NOEXCEPT;
void *rpc_server_wait_connect_thread(void *data) VELKOR_NOEXCEPT;
void *rpc_server_handler(void *data) VELKOR_NOEXCEPT;
int rpc_server_delete(rpc_t *rpc) VELKOR_NOEXCEPT;

/* Link: made by the server, freed by its own connection thread. */
rpc_t *rpc_link_create(int fd, const char *addr, int port, rpc_server_t *srpc) VELKOR_NOEXCEPT;
int rpc_link_delete(rpc_t *rpc) VELKOR_NOEXCEPT;

/* Ends any endpoint: closes its socket and stops its threads. A link is
 * deleted from another thread than its own connection thread. */
int rpc_delete(rpc_t *rpc) VELKOR_NOEXCEPT;

/* Replies and their receipt. A receive reads to the end of one message and
 * keeps what follows for the next receive; it returns NULL on timeout, on a
 * broken connection and for a reply that does not parse or has a negative
 * status. */
int rpc_send_msg_timeout(rpc_t *rpc, int status, const char *msg, int timeout) VELKOR_NOEXCEPT;
int rpc_send_msg(rpc_t *rpc, int status, const char *msg) VELKOR_NOEXCEPT;
rpc_msg_t *rpc_recv_msg_timeout(rpc_t *rpc, int timeout) VELKOR_NOEXCEPT;
rpc_msg_t *rpc_recv_msg(rpc_t *rpc) VELKOR_NOEXCEPT;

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
 * Nb bytes (row r, column c at state[Nb*r + c]), a word is 4 bytes. These
 * work in place on the caller's bytes: their pointers must not be NULL. */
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
 * rounded up to 16; they may be the same buffer). len 0 or a NULL pointer
 * does nothing. The accelerated paths (AES-NI, ARMv8) run in constant time;
 * the portable table path, used where the CPU has no AES instructions, does
 * not. */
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
/* SHA-256 (FIPS 180-4) with an entry that continues from a midstate.
 * `tot_len` and `len` are 32-bit byte counts; the padding carries the bit
 * length in 64 bits, so digests are exact for messages shorter than 4 GiB. */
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
/* Verifies the installed files against the image's manifest
 * "/etc/velkor.manifest": one line "<SHA-256 in 64 lower-case hex digits>
 * <two spaces><absolute path>" per file, written when the image is installed.
 * Returns 0 when every listed file is present with its digest, -1 when one is
 * missing, unreadable or different, or the manifest is missing, malformed or
 * empty; the first mismatch is logged (err). */
int security_check(void) VELKOR_NOEXCEPT;
/* @@end security */


#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* VELKOR_H */
