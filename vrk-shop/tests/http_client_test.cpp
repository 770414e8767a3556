// The client against a loopback socket that is listening but never accepts: the kernel
// completes the TCP connection into its backlog, and the TLS handshake then waits forever.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "vrk/shop/http_client.hpp"

namespace vrk::shop {
namespace {

class SilentListener {
 public:
  SilentListener() {
    // No port is set before bind, so the kernel picks a free one and getsockname reads it back for
    // the URL. Parallel runs therefore do not collide on a fixed port.
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no loopback listener";
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { close(fd_); }
  std::string url(std::string_view scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/v1/x";
  }
  // A connection waits in the backlog.
  bool connected_to() const {
    // A listening socket polls as readable once a connection waits to be accepted; the zero
    // time-out makes this an immediate look, not a wait.
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Sends a request that is expected to fail and returns its failure. An unexpected answer is
// recorded as a test failure and yields an empty HttpFailure, so the caller's checks still run.
HttpFailure failure_of(const HttpSettings& settings, const HttpRequest& request) {
  auto client = HttpClient::create(settings);
  EXPECT_TRUE(client.has_value());
  auto answer = (*client)->send(request);
  EXPECT_FALSE(answer.has_value());
  return answer ? HttpFailure{} : answer.error();
}

TEST(HttpClientLimits, TheConnectTimeOutCoversTheHandshakeWithinTheOverallOne) {
  SilentListener server;
  HttpSettings settings;
  // The overall limit is far longer than the 300 ms connect limit, so a prompt time-out can only
  // come from the latter.
  settings.timeout = std::chrono::minutes(10);
  settings.connect_timeout = std::chrono::milliseconds(300);
  HttpRequest request;
  request.url = server.url("https");
  const auto failure = failure_of(settings, request);
  EXPECT_TRUE(failure.timed_out) << failure.text;
  EXPECT_EQ(failure.stage, HttpFailure::Stage::NoAnswer);
  // The TCP connection did complete, which places the time-out in the TLS handshake.
  EXPECT_TRUE(server.connected_to());
}

TEST(HttpClientLimits, AnHttpsOnlyRequestRefusesHttpBeforeConnecting) {
  SilentListener server;
  HttpRequest request;
  request.url = server.url("http");
  request.https_only = true;
  const auto failure = failure_of({}, request);
  EXPECT_FALSE(failure.timed_out);
  EXPECT_NE(failure.text.find("http"), std::string::npos) << failure.text;
  // An empty backlog shows that the scheme was refused before any connection was opened.
  EXPECT_FALSE(server.connected_to());
}

TEST(HttpClientLimits, ACancelledTransferIsGivenUp) {
  SilentListener server;
  HttpSettings settings;
  settings.timeout = std::chrono::minutes(10);
  // The flag is already set when the transfer starts, so the test need not cancel from a second
  // thread; a cancel is reported apart from a time-out.
  std::atomic<bool> cancel{true};
  HttpRequest request;
  request.url = server.url("https");
  request.cancel = &cancel;
  const auto failure = failure_of(settings, request);
  EXPECT_FALSE(failure.timed_out);
  EXPECT_EQ(failure.text, "Callback aborted");
}

}  // namespace
}  // namespace vrk::shop
