#pragma once
// `kelvaro --serve 0` started by a benchmark: its start lines, calls over the bridge as the
// page sends them, and its peak memory as the kernel counts it just before it is stopped. And the
// data folder of one profile whose key is in the Secret Service (scripts/bench runs the
// benchmarks in a private D-Bus session with gnome-keyring).
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <httplib.h>

#include "platform/credentials.hpp"
#include "profiles/store.hpp"
#include "vrk/testing/fake_shop.hpp"
#include "vrk/testing/paths.hpp"

extern char** environ;

namespace vrk::bench {

// The peak memory of a running process as the kernel counts it (VmHWM), in MB; -1 when it
// cannot be read.
inline double peak_mb_of(pid_t pid) {
  double hwm_mb = -1;
  if (FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::strncmp(line, "VmHWM:", 6) == 0) hwm_mb = std::atof(line + 6) / 1024.0;
    std::fclose(status);
  }
  return hwm_mb;
}

// One line of a running process's status (VmRSS, RssAnon, RssFile…), in MB; -1 when it cannot
// be read.
inline double status_mb_of(pid_t pid, const char* key) {
  double mb = -1;
  const std::size_t n = std::strlen(key);
  if (FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::strncmp(line, key, n) == 0 && line[n] == ':') mb = std::atof(line + n + 1) / 1024.0;
    std::fclose(status);
  }
  return mb;
}

struct Program {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::string token;
  int port = 0;
  ~Program() { stop(nullptr); }
  // SIGTERM, then the exit; the peak RSS of the program into `rss_mb`. Read from the
  // program before it ends: the resource usage of the exit also counts the bench's own
  // memory, which the child shared until its exec.
  void stop(double* rss_mb) {
    if (pid > 0) {
      const double hwm_mb = peak_mb_of(pid);
      kill(pid, SIGTERM);
      int status = 0;
      rusage usage{};
      wait4(pid, &status, 0, &usage);
      if (rss_mb) *rss_mb = hwm_mb >= 0 ? hwm_mb : static_cast<double>(usage.ru_maxrss) / 1024.0;
      pid = -1;
    }
    if (out) std::fclose(out);
    out = nullptr;
  }
};

inline std::string line_of(FILE* f) {
  char buffer[512];
  if (!std::fgets(buffer, sizeof buffer, f)) return {};
  std::string s(buffer);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Spawns the program; `read_start_lines` then gives its port and token.
inline bool start(Program& p) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  char* argv[] = {const_cast<char*>(::vrk::testing::paths::binary), const_cast<char*>("--serve"),
                  const_cast<char*>("0"), nullptr};
  const int rc = posix_spawn(&p.pid, ::vrk::testing::paths::binary, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    p.pid = -1;
    return false;
  }
  p.out = fdopen(pipe_fds[0], "r");
  return p.out != nullptr;
}

inline bool read_start_lines(Program& p) {
  const std::string address = line_of(p.out), token_line = line_of(p.out);
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || !token_line.starts_with("token=")) return false;
  p.port = std::atoi(address.c_str() + colon + 1);
  p.token = token_line.substr(6);
  return true;
}

// True when the command answered {"ok":…}; otherwise the reason in `why`.
inline bool call(httplib::Client& client, const std::string& token, const std::string& command,
                 const std::string& args, std::string& why) {
  auto res = client.Post("/ipc/" + command, {{"X-Kelvaro-Token", token}}, args, "application/json");
  if (!res) {
    why = command + ": no answer";
    return false;
  }
  if (res->status != 200 || !res->body.starts_with("{\"ok\":")) {
    why = command + ": " + res->body.substr(0, 200);
    return false;
  }
  return true;
}

// A data folder (`share`/com.tarnwick.kelvaro) with one profile of the fake shop, its key
// in the Secret Service; answers what failed, or nothing.
inline std::string prepare_profile(const vrk::testing::FakeShop& shop, const std::filesystem::path& share,
                                   const std::string& id) {
  const auto data = share / "com.tarnwick.kelvaro";
  vrk::app::StoredProfile profile;
  profile.id = id;
  profile.kind = vrk::app::ConnectionKind::Webservice;
  profile.name = "Banc d'essai";
  profile.url = shop.url;
  profile.dev_insecure_tls = true;
  if (!vrk::app::write_profiles(data / "profiles.json", {profile})) return "profiles.json not written";
  vrk::app::SecretServiceStore keyring;
  if (!keyring.open(vrk::app::kCredentialService, id) ||
      !keyring.write(vrk::app::kCredentialService, id, shop.api_key))
    return "no Secret Service for the profile's key (run it through scripts/bench)";
  return {};
}

inline void forget_profile_key(const std::string& id) {
  vrk::app::SecretServiceStore keyring;
  (void)keyring.remove(vrk::app::kCredentialService, id);
}

}  // namespace vrk::bench
