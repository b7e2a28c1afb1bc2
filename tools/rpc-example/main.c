/* rpc-example: how a firmware program serves and calls functions over the
 * RPC framework of libvelkor, using nothing but velkor.h.
 *
 *   rpc-example serve PORT                  serve "echo" and "sum" until SIGINT/SIGTERM
 *   rpc-example call ADDR PORT FUNC [ARG]   one call; prints the reply
 *   rpc-example demo                        serve on a free port and call both
 *
 * Threads: the library runs the server's accept thread and one connection
 * thread per client; "echo" and "sum" run on the connection thread of their
 * request and share nothing. The main thread only waits for a signal. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "velkor.h"

#define CALL_TIMEOUT_MS 3000

/* "echo": the arguments joined by single spaces. */
static void *fn_echo(rpc_t *link, int argc, char **argv) {
  char out[1024] = "";
  size_t used = 0;
  int i;
  for (i = 0; i < argc; ++i) {
    int n = snprintf(out + used, sizeof out - used, "%s%s", i ? " " : "", argv[i]);
    if (n < 0 || (size_t)n >= sizeof out - used) {
      rpc_send_msg(link, 1, "reply too long");
      return NULL;
    }
    used += (size_t)n;
  }
  rpc_send_msg(link, 0, out);
  return NULL;
}

/* "sum": the sum of decimal integer arguments; status 1 for a bad one. */
static void *fn_sum(rpc_t *link, int argc, char **argv) {
  long long total = 0;
  char out[64];
  int i;
  for (i = 0; i < argc; ++i) {
    char *end;
    long v;
    errno = 0;
    v = strtol(argv[i], &end, 10);
    if (errno || end == argv[i] || *end) {
      snprintf(out, sizeof out, "not a number: %.40s", argv[i]);
      rpc_send_msg(link, 1, out);
      return NULL;
    }
    total += v;
  }
  snprintf(out, sizeof out, "%lld", total);
  rpc_send_msg(link, 0, out);
  return NULL;
}

static const rpc_func_t k_funcs[] = {
    {"echo", fn_echo},
    {"sum", fn_sum},
};

/* One call: the request's text is written, the reply received. Returns 0
 * when a reply came. */
static int call(rpc_t *client, const char *func, int argc, char **argv) {
  rpc_fmsg_t req;
  rpc_msg_t *reply;
  char *text;
  int i, len;
  if (argc > 64) return fprintf(stderr, "at most 64 arguments\n"), -1;
  memset(&req, 0, sizeof req);
  req.func = (char *)func;
  req.argc = argc;
  for (i = 0; i < argc; ++i) req.args[i] = argv[i];
  text = rpc_fmsg_to_str(&req);
  if (!text) return fprintf(stderr, "cannot write the request\n"), -1;
  len = (int)strlen(text);
  i = rpc_write_timeout(client, text, len, CALL_TIMEOUT_MS);
  free(text);
  if (i != len) return fprintf(stderr, "%s: request not sent\n", func), -1;
  reply = rpc_recv_msg_timeout(client, CALL_TIMEOUT_MS);
  if (!reply) return fprintf(stderr, "%s: no reply\n", func), -1;
  printf("%s -> status %d: %s\n", func, reply->status, reply->msg);
  rpc_msg_free(reply);
  return 0;
}

static int parse_port(const char *s) {
  char *end;
  long v = strtol(s, &end, 10);
  return (*s && !*end && v > 0 && v < 65536) ? (int)v : -1;
}

static int serve(int port) {
  sigset_t stop;
  int sig;
  rpc_t *server;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  /* Blocked before the library starts its threads, so they inherit it and
   * the signal reaches sigwait below. */
  pthread_sigmask(SIG_BLOCK, &stop, NULL);
  server = rpc_server_create(port, k_funcs, 2);
  if (!server) return fprintf(stderr, "cannot listen on port %d\n", port), 1;
  printf("serving echo and sum on port %d\n", port);
  fflush(stdout);
  sigwait(&stop, &sig);
  rpc_delete(server);
  return 0;
}

static int client_call(const char *addr, int port, const char *func, int argc, char **argv) {
  rpc_t *client = rpc_client_create(addr, port);
  int r;
  if (!client) return fprintf(stderr, "bad address %s\n", addr), 1;
  if (rpc_connect(client) < 0) {
    rpc_delete(client);
    return fprintf(stderr, "cannot connect to %s:%d\n", addr, port), 1;
  }
  r = call(client, func, argc, argv);
  rpc_delete(client);
  return r ? 1 : 0;
}

static int demo(void) {
  char *echo_args[] = {"hello", "from", "rpc"};
  char *sum_args[] = {"40", "2"};
  rpc_t *server = NULL, *client;
  int port = 0, p, base = 41000 + (int)(getpid() % 8000), r = 0;
  for (p = base; p < base + 100 && !server; ++p) server = rpc_server_create(port = p, k_funcs, 2);
  if (!server) return fprintf(stderr, "no free port\n"), 1;
  client = rpc_client_create("127.0.0.1", port);
  if (!client || rpc_connect(client) < 0) r = 1;
  if (!r) r = call(client, "echo", 3, echo_args) || call(client, "sum", 2, sum_args);
  if (client) rpc_delete(client);
  rpc_delete(server);
  return r ? 1 : 0;
}

int main(int argc, char **argv) {
  openlog("rpc-example", LOG_PID, LOG_USER);
  if (argc == 3 && strcmp(argv[1], "serve") == 0 && parse_port(argv[2]) > 0)
    return serve(parse_port(argv[2]));
  if (argc >= 5 && strcmp(argv[1], "call") == 0 && parse_port(argv[3]) > 0)
    return client_call(argv[2], parse_port(argv[3]), argv[4], argc - 5, argv + 5);
  if (argc == 2 && strcmp(argv[1], "demo") == 0) return demo();
  fprintf(stderr,
          "usage: rpc-example serve PORT\n"
          "       rpc-example call ADDR PORT FUNC [ARG...]\n"
          "       rpc-example demo\n");
  return 2;
}
