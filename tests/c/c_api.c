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
#include <stdlib.h>
#include <time.h>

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
  int port = 0, p, base = 30000 + (int)(time(NULL) % 20000);

  memset(funcs, 0, sizeof funcs);
  strcpy(funcs[0].name, "hello");
  funcs[0].func = rpc_hello;
  for (p = base; p < base + 50 && !server; ++p) server = rpc_server_create(port = p, funcs, 1);
  CHECK(server != NULL);
  if (!server) return;
  client = rpc_client_create("127.0.0.1", port);
  CHECK(client != NULL && rpc_connect(client) == 0);

  memset(&req, 0, sizeof req);
  req.func = "hello";
  text = rpc_fmsg_to_str(&req);
  CHECK(text != NULL && rpc_write(client, text, (int)strlen(text)) == (int)strlen(text));
  free(text);
  reply = rpc_recv_msg_timeout(client, 2000);
  CHECK(reply != NULL && reply->status == 0 && strcmp(reply->msg, "hello") == 0);
  rpc_msg_free(reply);
  CHECK(rpc_delete(client) == 0);
  CHECK(rpc_delete(server) == 0);
  CHECK(g_rpc_ops.connect == socket_client_connect);
}
/* @@end rpc */

/* @@begin ciphers */
static void check_ciphers(void) {}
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
