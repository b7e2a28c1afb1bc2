// RPC endpoints over loopback: client, server and links, calls and their
// replies, unknown functions and bad requests, messages that arrive in
// pieces or together, link and server teardown (also with open links and
// running functions), and clients coming and going while the server goes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_io.h"
#include "support/death.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "velkor.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velkor::test::eventually;

namespace {

std::atomic<bool> g_release{false};     // lets "late" answer
std::atomic<int> g_late_entered{0};     // calls of "late" that started
std::atomic<int> g_late_result{0};      // what its rpc_send_msg returned
std::atomic<int> g_spam_last{0};        // the last write result of "spam"
std::atomic<rpc_t*> g_kept{nullptr};    // the link of the last "keep" call

// Joins the arguments with commas and sends them back. An empty last argument still adds its
// comma: "a", "b c" and "" give "a,b c,".
void* fn_echo(rpc_t* link, int argc, char** argv) {
  std::string s;
  for (int i = 0; i < argc; ++i) s += (i ? "," : "") + std::string(argv[i]);
  rpc_send_msg(link, 0, s.c_str());
  return nullptr;
}
void* fn_first(rpc_t* link, int, char**) {
  rpc_send_msg(link, 0, "first");
  return nullptr;
}
void* fn_second(rpc_t* link, int, char**) {
  rpc_send_msg(link, 0, "second");
  return nullptr;
}
// Reports what the link itself holds, as address, port and type, so a client can check the record
// kept on the server's side.
void* fn_where(rpc_t* link, int, char**) {
  std::string s = std::string(link->addr) + ":" + std::to_string(link->port) + ":" +
                  std::to_string(link->type);
  rpc_send_msg(link, 0, s.c_str());
  return nullptr;
}
// Waits until released or until its link is being deleted, then answers.
void* fn_late(rpc_t* link, int, char**) {
  ++g_late_entered;
  // Another thread changes the plain int state when the link is deleted. The atomic view makes
  // this read see the change without a data race; a plain read could be kept out of the loop and
  // never end it.
  while (!g_release && std::atomic_ref<int>(link->state).load() != RPC_DELETE)
    std::this_thread::sleep_for(1ms);
  // Stored so that a test can see how an answer during the teardown ended; the client may no
  // longer be there to tell.
  g_late_result = rpc_send_msg(link, 0, "late");
  return nullptr;
}
// Answers many times, into a connection whose client may have gone.
void* fn_spam(rpc_t* link, int, char**) {
  int r = 0;
  // Stops at the first failed write. With a pause of 2 ms per round, 200 rounds last at least 400
  // ms, which gives a client time to disappear in the middle.
  for (int i = 0; i < 200 && r >= 0; ++i) {
    r = rpc_send_msg_timeout(link, 0, "spam", 500);
    std::this_thread::sleep_for(2ms);
  }
  g_spam_last = r;
  return nullptr;
}

void* fn_keep(rpc_t* link, int, char**) {
  // The pointer is good only while the link exists, so a test that takes it must keep its client
  // connected.
  g_kept = link;
  rpc_send_msg(link, 0, "kept");
  return nullptr;
}

// "dup" is listed twice on purpose, with different functions, so that a test can tell which entry
// a lookup picks.
const rpc_func_t kFuncs[] = {
    {"echo", fn_echo}, {"dup", fn_first}, {"dup", fn_second},
    {"where", fn_where}, {"late", fn_late}, {"spam", fn_spam}, {"keep", fn_keep},
};

// Owns a listening server for the length of a test. A test that deletes the server itself must set
// rpc to null, or the destructor would delete it a second time.
struct Server {
  int port = -1;
  rpc_t* rpc = nullptr;
  // A free port can be taken by another program before the server binds
  // it: try a few.
  Server() {
    for (int i = 0; i < 10 && !rpc; ++i)
      rpc = rpc_server_create(port = velkor::test::free_port(), kFuncs,
                              static_cast<int>(std::size(kFuncs)));
  }
  ~Server() {
    if (rpc) rpc_delete(rpc);
  }
  // The cast relies on the rpc_t being the start of the rpc_server_t record.
  rpc_server_t* srv() const { return reinterpret_cast<rpc_server_t*>(rpc); }
  int links() const {
    // Links leave the list when their clients disconnect, on other threads, so the walk needs the
    // lock. The list is a ring through its head: when it is empty, next points back to the head
    // and the count is 0.
    pthread_mutex_lock(&srv()->mutex);
    int n = 0;
    for (rpc_list* e = srv()->list.next; e != &srv()->list; e = e->next) ++n;
    pthread_mutex_unlock(&srv()->mutex);
    return n;
  }
};

// Owns one client. A failed connect is not reported here; the record then stays in RPC_DISCONNECT,
// which call() checks before it writes.
struct Client {
  rpc_t* rpc;
  explicit Client(int port) : rpc(rpc_client_create("127.0.0.1", port)) {
    if (rpc) rpc_connect(rpc);
  }
  ~Client() {
    if (rpc) rpc_delete(rpc);
  }
};

struct Reply {
  int status;
  std::string msg;
};

// Encodes a request with the library's own encoder. The record only borrows the strings of args,
// which must outlive the call and be no more than f.args can hold. The encoder's text is copied
// and then freed here.
std::string request_text(const char* func, const std::vector<std::string>& args) {
  rpc_fmsg_t f{const_cast<char*>(func), static_cast<int>(args.size()), {}};
  for (size_t i = 0; i < args.size(); ++i) f.args[i] = const_cast<char*>(args[i].c_str());
  char* text = rpc_fmsg_to_str(&f);
  std::string s = text ? text : "";
  std::free(text);
  return s;
}

// One call as a client makes it: the request's text, then the reply.
std::optional<Reply> call(rpc_t* c, const char* func, const std::vector<std::string>& args = {},
                          int timeout = 2000) {
  // rpc_write aborts the process on a client that was never connected, so this check turns a
  // refused connection into an empty result.
  if (!c || c->state != RPC_CONNECTING) return std::nullopt;  // never connected: no call
  std::string text = request_text(func, args);
  if (rpc_write(c, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
    return std::nullopt;
  rpc_msg_t* m = rpc_recv_msg_timeout(c, timeout);
  // An empty result covers a timeout, a closed connection and a reply that the receive function
  // rejects; callers cannot tell them apart.
  if (!m) return std::nullopt;
  // The text is copied because rpc_msg_free releases the message before the reply is returned.
  Reply r{m->status, m->msg ? m->msg : ""};
  rpc_msg_free(m);
  return r;
}

// Sends raw bytes on a client's socket.
void send_raw(rpc_t* c, std::string_view bytes) {
  // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on and
  // fails again at its next check.
  ASSERT_EQ(rpc_write(c, bytes.data(), static_cast<int>(bytes.size())),
            static_cast<int>(bytes.size()));
}

TEST(RpcClient, CreateChecksTheAddressLength) {
  // 31 characters and the terminator make 32 bytes, the longest address accepted; one character
  // more is refused.
  std::string a31(31, '1'), a32(32, '1');
  rpc_t* c = rpc_client_create(a31.c_str(), 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, RPC_CLIENT);
  EXPECT_EQ(c->state, RPC_DISCONNECT);
  EXPECT_EQ(c->fd, -1);
  EXPECT_EQ(c->addr, a31);
  EXPECT_EQ(rpc_delete(c), 0);
  EXPECT_EQ(rpc_client_create(a32.c_str(), 1), nullptr);
  EXPECT_EQ(rpc_client_create(nullptr, 1), nullptr);
}

TEST(RpcServer, RecordTableAndCalls) {
  Server s;
  ASSERT_NE(s.rpc, nullptr);
  EXPECT_EQ(s.rpc->type, RPC_SERVER);
  EXPECT_EQ(s.rpc->state, RPC_CONNECTING);
  EXPECT_STREQ(s.rpc->addr, "127.0.0.1");
  EXPECT_EQ(s.rpc->port, s.port);
  EXPECT_EQ(s.srv()->nfuncs, 7);
  EXPECT_NE(s.srv()->funcs, kFuncs) << "the table is copied";
  EXPECT_EQ(rpc_server_find_func(s.srv(), "dup"), fn_first) << "the first of two equal names";
  // Near misses in case, length and trailing space must not match, nor must the empty name.
  for (const char* absent : {"Echo", "ech", "echo ", ""})
    EXPECT_EQ(rpc_server_find_func(s.srv(), absent), nullptr) << absent;

  Client c(s.port);
  auto r = call(c.rpc, "echo", {"a", "b c", ""});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->msg, "a,b c,");
  EXPECT_EQ(call(c.rpc, "dup")->msg, "first");
  EXPECT_EQ(call(c.rpc, "where")->msg, "127.0.0.1:" + std::to_string(s.port) + ":0")
      << "a link holds the peer's address and the listening port";

  // A null table with a count of 0 is a valid server; its lookups find nothing.
  rpc_t* empty = rpc_server_create(velkor::test::free_port(), nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(rpc_server_find_func(reinterpret_cast<rpc_server_t*>(empty), "echo"), nullptr);
  rpc_delete(empty);
}

TEST(RpcServer, UnknownFunctionGetsAnAnswerAndTheConnectionStaysUsable) {
  Server s;
  Client c(s.port);
  velkor::test::LogCapture log;
  std::string req = request_text("nope", {});
  send_raw(c.rpc, req);
  char buf[4096] = "";
  // Reads the raw line, since the message receive would hide this reply. The buffer starts zeroed
  // and its last byte is not offered, so the text stays terminated.
  ASSERT_GT(rpc_readline_timeout(c.rpc, buf, sizeof buf - 1, 2000), 0);
  json_error_t err;
  json_t* reply = json_loads(buf, 0, &err);
  ASSERT_NE(reply, nullptr) << buf;
  EXPECT_EQ(json_object_get_int(reply, "status"), -1);
  EXPECT_STREQ(json_object_get_string(reply, "msg"), "function not found.");
  json_decref(reply);
  // Through the message receive such a reply is no reply.
  EXPECT_FALSE(call(c.rpc, "nope"));
  EXPECT_TRUE(log.contains("rpc_str_to_msg: falied to get json status"));
  EXPECT_EQ(call(c.rpc, "echo", {"still"})->msg, "still");
}

TEST(RpcServer, BadRequestIsSkippedAndTheNextServed) {
  Server s;
  Client c(s.port);
  velkor::test::LogCapture log;
  // Builds a well-formed request with 65 arguments, which must be dropped like the malformed ones.
  std::string many = R"({"func": "echo", "args": [)";
  for (int i = 0; i < 65; ++i) many += (i ? ",\n\"x\"" : "\"x\"");
  many += "]}";
  const char* cases[] = {
      "this is not json\n", "{\n\"func\": 5\n}", "{\n\"args\": [\"a\"]\n}",
      "{\n\"func\": \"echo\", \"args\": [1]\n}", many.c_str(), "\n",
  };
  for (const char* bad : cases) {
    send_raw(c.rpc, bad);
    // Silence for 150 ms counts as no reply. The call after it uses the same connection, so
    // anything left over from the bad text would spoil it.
    EXPECT_EQ(rpc_recv_msg_timeout(c.rpc, 150), nullptr) << bad << ": no reply";
    auto r = call(c.rpc, "echo", {"next"});
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->msg, "next") << bad;
  }
  // 17 is the length of the text with its newline.
  EXPECT_TRUE(log.contains("rpc_server_handler: read 17, this is not json"));
  EXPECT_TRUE(log.contains("rpc_str_to_fmsg: json decode falied(1)"));
  EXPECT_TRUE(log.contains("json key func not found"));
}

// A request in two pieces, split anywhere, is served; requests sent
// together are all served, in order.
TEST(RpcServer, RequestsInPiecesOrTogether) {
  Server s;
  Client c(s.port);
  // The braces and the quote inside the argument check that the end of a request is not found by
  // counting braces without regard to strings.
  std::string req = request_text("echo", {"piece}\"{", "two"});
  // Cuts after the first and second byte, in the middle, inside the arguments and just before the
  // closing byte.
  for (size_t cut : {size_t{1}, size_t{2}, req.size() / 2, req.find("two"), req.size() - 1}) {
    send_raw(c.rpc, req.substr(0, cut));
    // The pause lets the first piece arrive alone; without it both could be read at once and the
    // case would test nothing.
    std::this_thread::sleep_for(30ms);
    send_raw(c.rpc, req.substr(cut));
    rpc_msg_t* m = rpc_recv_msg_timeout(c.rpc, 2000);
    ASSERT_NE(m, nullptr) << "cut at " << cut;
    EXPECT_STREQ(m->msg, "piece}\"{,two");
    rpc_msg_free(m);
  }
  // The bare newline between the requests must be skipped without disturbing the third one.
  std::string three = request_text("echo", {"1"}) + request_text("echo", {"2"}) + "\n" +
                      request_text("echo", {"3"});
  send_raw(c.rpc, three);
  for (const char* want : {"1", "2", "3"}) {
    rpc_msg_t* m = rpc_recv_msg_timeout(c.rpc, 2000);
    ASSERT_NE(m, nullptr) << want;
    EXPECT_STREQ(m->msg, want);
    rpc_msg_free(m);
  }
}

// The client side of the same: replies written by hand by a bare server.
TEST(RpcClient, RepliesInPiecesTogetherOrCutShort) {
  int port = velkor::test::free_port();
  int lfd = socket_server_listen(port);
  ASSERT_GE(lfd, 0);
  // The connection is completed by the kernel's listen queue, so the client can connect here
  // before the accept two lines on, in the same thread.
  Client c(port);
  char peer[RPC_ADDR_LEN];
  int fd = socket_server_wait_connect_timeout(lfd, peer, 2000);
  ASSERT_GE(fd, 0);
  auto put = [fd](std::string_view b) { ASSERT_EQ(::write(fd, b.data(), b.size()), ssize_t(b.size())); };
  const std::string ok = "{\n   \"status\": 1,\n   \"msg\": \"ok\"\n}";

  // Leaves out the last byte, the closing brace, so the first receive has to wait until the thread
  // sends it.
  put(ok.substr(0, ok.size() - 1));
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    put("}" + ok + ok.substr(0, 10));  // the end of one, a whole one, the start of the next
  });
  // Both replies end in the same write, so the bytes after the first must still be available to
  // the second call.
  for (int i = 0; i < 2; ++i) {
    rpc_msg_t* m = rpc_recv_msg_timeout(c.rpc, 2000);
    ASSERT_NE(m, nullptr) << i;
    EXPECT_EQ(m->status, 1);
    EXPECT_STREQ(m->msg, "ok");
    rpc_msg_free(m);
  }
  later.join();
  // The first ten bytes came with the earlier write; the rest completes the third reply.
  put(ok.substr(10));
  rpc_msg_t* third = rpc_recv_msg_timeout(c.rpc, 2000);
  ASSERT_NE(third, nullptr);
  rpc_msg_free(third);

  // Cut short: the time runs out in the middle, the text does not parse.
  velkor::test::LogCapture log;
  put(ok.substr(0, 12));
  auto t0 = Clock::now();
  EXPECT_EQ(rpc_recv_msg_timeout(c.rpc, 300), nullptr);
  // 10 ms of slack below the 300 ms timeout allows for rounding.
  EXPECT_GE(Clock::now() - t0, 290ms);
  EXPECT_TRUE(log.contains("rpc_str_to_msg: json decode falied"));
  EXPECT_EQ(rpc_recv_msg_timeout(c.rpc, 0), nullptr) << "nothing was kept of the cut message";
  ::close(fd);
  ::close(lfd);
}

TEST(RpcServer, ClientThatDisconnectsEndsItsLink) {
  Server s;
  // Counted after the server is up, so its own sockets are part of the baseline and only those of
  // links and clients can make a difference.
  const int fds = velkor::test::open_fd_count();
  {
    Client a(s.port), b(s.port), c(s.port);
    // A finished call proves that the server has taken the connection. A connect alone may still
    // be waiting in the listen queue, and the count of 3 would then be a race.
    for (rpc_t* r : {a.rpc, b.rpc, c.rpc}) ASSERT_TRUE(call(r, "echo"));
    EXPECT_EQ(s.links(), 3);
  }
  // The server notices the closed sockets on its own threads, so the list empties a little after
  // the clients are gone.
  EXPECT_TRUE(eventually([&] { return s.links() == 0; }, 2s));
  EXPECT_TRUE(eventually([&] { return velkor::test::open_fd_count() == fds; }, 2s))
      << "every link closed its socket";
  Client d(s.port);
  EXPECT_EQ(call(d.rpc, "echo", {"after"})->msg, "after");
}

TEST(RpcClient, ReconnectClosesTheOldConnectionFirst) {
  // Held by pointer so that the server can be destroyed in mid-test while the client lives on.
  auto s = std::make_unique<Server>();
  Client c(s->port);
  ASSERT_TRUE(call(c.rpc, "echo"));
  ASSERT_EQ(rpc_connect(c.rpc), 0);
  EXPECT_EQ(call(c.rpc, "echo", {"new"})->msg, "new");
  EXPECT_TRUE(eventually([&] { return s->links() == 1; }, 2s)) << "the old link ended";

  velkor::test::LogCapture log;
  s.reset();
  EXPECT_EQ(rpc_connect(c.rpc), -1);
  EXPECT_EQ(c.rpc->fd, -1);
  // After this the state says connected while fd is -1, so the state alone does not tell whether
  // there is a socket to use.
  EXPECT_EQ(c.rpc->state, RPC_CONNECTING) << "a failed connect keeps the state";
  EXPECT_TRUE(log.contains("rpc_connect: error"));
  EXPECT_TRUE(log.contains("Failed to connect 127.0.0.1:"));
}

TEST(RpcServer, WaitConnectTimesOutAndLinksKeepTheFullPeerAddress) {
  Server s;
  auto t0 = Clock::now();
  EXPECT_EQ(rpc_wait_connect_timeout(s.rpc, 1000), nullptr);
  auto took = Clock::now() - t0;
  EXPECT_GE(took, 990ms);
  EXPECT_LT(took, 2s);

  // A peer from 127.200.200.200, an address of the full 15 characters.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.200.200.200", &from.sin_addr);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(static_cast<uint16_t>(s.port));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::string req = request_text("where", {});
  ASSERT_EQ(::write(fd, req.data(), req.size()), ssize_t(req.size()));
  char buf[4096] = "";
  ASSERT_GT(socket_readline_timeout(fd, buf, sizeof buf - 1, 2000), 0);
  EXPECT_NE(std::string(buf).find("127.200.200.200:" + std::to_string(s.port) + ":0"),
            std::string::npos) << buf;
  ::close(fd);
}

// Deleting a server ends its accept thread, every link (waking their
// threads) and a function still running on one of them; nothing stays open.
TEST(RpcServer, DeleteWithOpenLinksAndARunningFunction) {
  // Counted before the server exists, so its listening socket must be gone at the end too.
  const int fds = velkor::test::open_fd_count();
  auto s = std::make_unique<Server>();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<Client>(s->port));
    ASSERT_TRUE(call(clients.back()->rpc, "echo"));
  }
  // g_release stays false for the whole test, so the only way out of "late" is to see its link in
  // RPC_DELETE.
  g_release = false;
  g_late_entered = 0;
  std::string late = request_text("late", {});
  send_raw(clients[0]->rpc, late);
  // Waits until the function is really running; otherwise the delete could come first and the case
  // would not be tested.
  ASSERT_TRUE(eventually([] { return g_late_entered == 1; }, 2s));

  auto t0 = Clock::now();
  EXPECT_EQ(rpc_delete(s->rpc), 0);
  s->rpc = nullptr;
  EXPECT_LT(Clock::now() - t0, 2s);
  // Read directly after rpc_delete, so the function must have finished before the delete returned.
  // The value starts at 0, so -1 shows that the answer was tried and failed.
  EXPECT_EQ(g_late_result, -1) << "an answer during the teardown fails, it does not abort";
  for (auto& c : clients) {
    char buf[64] = "";
    EXPECT_EQ(rpc_readline_timeout(c->rpc, buf, sizeof buf - 1, 1000), -1) << "link closed";
  }
  // The clients must close their own ends before the descriptors can be back at the baseline.
  clients.clear();
  EXPECT_TRUE(eventually([&] { return velkor::test::open_fd_count() == fds; }, 2s));
}

// A link deleted from another thread: its connection thread is woken and
// waited for, the link leaves the list, its client sees the end.
TEST(RpcServer, DeleteOneLinkFromOutside) {
  Server s;
  // The second client shows that deleting one link leaves the server and its other links working.
  Client c(s.port), other(s.port);
  ASSERT_TRUE(call(other.rpc, "echo"));
  ASSERT_EQ(call(c.rpc, "keep")->msg, "kept");
  // Takes the pointer and clears the global in one step, so no pointer to the deleted link stays
  // behind.
  rpc_t* link = g_kept.exchange(nullptr);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(s.links(), 2);
  EXPECT_EQ(rpc_delete(link), 0);
  EXPECT_EQ(s.links(), 1) << "gone from the list when rpc_delete returns";
  char buf[64] = "";
  EXPECT_EQ(rpc_readline_timeout(c.rpc, buf, sizeof buf - 1, 1000), -1);
  EXPECT_EQ(call(other.rpc, "echo", {"other"})->msg, "other");
}

TEST(RpcServer, AnswerToAClientThatHasGoneIsNoDeath) {
  // With the default action a write to a closed connection would kill the test process by SIGPIPE,
  // so the library itself has to prevent the signal.
  signal(SIGPIPE, SIG_DFL);
  Server s;
  {
    Client c(s.port);
    std::string req = request_text("spam", {});
    // The client is destroyed right after sending, without reading an answer, so the function
    // writes to a peer that is going away.
    send_raw(c.rpc, req);
  }
  // The value is stored when the function ends, and it is -1 only if a write failed; 200 good
  // writes would leave the last good result.
  EXPECT_TRUE(eventually([] { return g_spam_last == -1; }, 3s));
  Client d(s.port);
  EXPECT_EQ(call(d.rpc, "echo", {"alive"})->msg, "alive");
}

// Clients connect, call and disconnect from many threads while the server
// is deleted under them; repeated, bounded in count and time.
TEST(RpcServerStress, ClientsComeAndGoWhileTheServerIsDeleted) {
  const int fds = velkor::test::open_fd_count();
  std::atomic<int> served{0};
  for (int round = 0; round < 4; ++round) {
    Server s;
    ASSERT_NE(s.rpc, nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 400 && !stop; ++i) {
          // The threads use the port and never the server's record, so they can go on while it is
          // deleted. Once it is gone their connects fail, and they keep trying until stop is set
          // or their 400 rounds are over.
          rpc_t* c = rpc_client_create("127.0.0.1", s.port);
          if (rpc_connect(c) == 0) {
            // Each thread sends its own number and counts only a matching reply, so an answer that
            // went to the wrong client would not count.
            if (auto r = call(c, "echo", {std::to_string(t)}, 500); r && r->msg == std::to_string(t))
              ++served;
            // Every third round sends a second call on the same link, or none if the connect
            // failed, because call() returns early then.
            if (i % 3 == 0) (void)call(c, "echo", {}, 200);
          }
          rpc_delete(c);
        }
      });
    // Waits 100, 150, 200 and 250 ms in the four rounds, so that the delete falls at different
    // moments of the traffic.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 50 * round));
    ASSERT_EQ(rpc_delete(s.rpc), 0);
    s.rpc = nullptr;
    // Keeps the threads connecting for a while after the server is gone.
    std::this_thread::sleep_for(50ms);
    stop = true;
    // The threads hold references to s and stop, so they must be joined before both go out of
    // scope.
    for (auto& th : threads) th.join();
  }
  // Shows that calls really were answered before the deletes; without it the test could pass with
  // every connect refused.
  EXPECT_GT(served, 50);
  EXPECT_TRUE(eventually([&] { return velkor::test::open_fd_count() == fds; }, 3s));
}

TEST(RpcEndpointDeathTest, MisuseIsAProgrammingError) {
  // This style runs the test binary again for each death check instead of only forking, which
  // matters in a process that has started threads: a fork copies just the calling one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int port = velkor::test::free_port();
  struct Case {
    std::function<void()> misuse;
    const char* condition;
  };
  // Each entry pairs a misuse with the failed condition expected in the output. The condition is a
  // regular expression, hence the escaped parentheses.
  const Case cases[] = {
      {[&] {
         int lfd = socket_server_listen(port);
         rpc_connect(rpc_server_create(velkor::test::free_port(), nullptr, 0));
         ::close(lfd);
       },
       "\\(rpc->type == RPC_CLIENT\\)"},
      {[&] { rpc_wait_connect_timeout(rpc_client_create("127.0.0.1", port), 10); },
       "\\(rpc->type == RPC_SERVER\\)"},
      {[&] { rpc_write(rpc_client_create("127.0.0.1", port), "x", 1); },
       "\\(rpc->state == RPC_CONNECTING\\)"},
      {[&] {
         // Connected once, then a connect that fails: no socket to use.
         int lfd = socket_server_listen(port);
         // The first connect succeeds against the listener and sets the state. With the listener
         // closed the second one fails and leaves fd at -1 but the state unchanged, so the write
         // passes the state check and stops at the descriptor check.
         rpc_t* c = rpc_client_create("127.0.0.1", port);
         rpc_connect(c);
         ::close(lfd);
         rpc_connect(c);
         rpc_write(c, "x", 1);
       },
       "\\(fd >= 0\\)"},
  };
  for (const Case& c : cases) EXPECT_DEATH(velkor::test::quiet_death(c.misuse), c.condition);
}

}  // namespace
