#pragma once
// A fake peer of testing/ (a Python script) as a child process, and one call of its
// control interface.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vrk/shop/http_client.hpp"

namespace vrk::testing {

class PeerProcess {
public:
  // Starts `argv` (its first item looked up on PATH unless it is a path) and reads its first `count` stdout lines.
  PeerProcess(std::vector<std::string> argv, int count) {
    // Built before the fork: the test runs threads, and the child may only make
    // async-signal-safe calls (an allocation there can wait forever on a lock
    // another thread held at the fork).
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int out[2];
    // Close-on-exec, so that a peer started at the same time by another thread does not
    // inherit this pipe and keep it open.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) {
      close(out[0]);
      close(out[1]);
      throw std::runtime_error("fork");
    }
    if (pid_ == 0) {
      dup2(out[1], 1);
      execvp(cargv[0], cargv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[4096];
    for (int i = 0; i < count && std::fgets(line, sizeof line, f); ++i) lines_.push_back(line);
    std::fclose(f);
    if (static_cast<int>(lines_.size()) < count) throw std::runtime_error(argv.at(1) + " did not start");
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }

private:
  pid_t pid_ = -1;
  std::vector<std::string> lines_;
};

// The JSON answer of a control request; a JSON body when `body` is not null.
inline nlohmann::json control_call(const shop::HttpClient& client, shop::HttpMethod method, const std::string& url,
                                   const nlohmann::json& body) {
  shop::HttpRequest r;
  r.method = method;
  r.url = url;
  if (!body.is_null()) {
    r.body = body.dump();
    r.content_type = "application/json";
  }
  auto a = client.send(r);
  if (!a) throw std::runtime_error("control " + url + ": " + a.error().text);
  return nlohmann::json::parse(a->body);
}

}  // namespace vrk::testing
