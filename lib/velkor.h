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
