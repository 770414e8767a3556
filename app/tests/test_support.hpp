#pragma once
// Temp folders with HOME and the XDG variables pointed into them, and a headless call.

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "dispatcher.hpp"
#include "vrk/testing/paths.hpp"

extern char** environ;

namespace vrk::app::testing {

class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/kvr-app-XXXXXX";
    root_ = mkdtemp(tmpl);
    for (auto [var, sub] :
         {std::pair{"HOME", ""}, {"XDG_DATA_HOME", ".local/share"}, {"XDG_CONFIG_HOME", ".config"}}) {
      auto p = root_ / sub;
      std::filesystem::create_directories(p);
      setenv(var, p.c_str(), 1);
    }
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / ".local/share"; }

 private:
  std::filesystem::path root_;
};

struct Answer {
  bool ok = false;
  std::string value;
};

// A call whose answer lands in a future; main-thread posts run at once.
struct HeadlessCall {
  std::promise<Answer> promise;
  std::future<Answer> future = promise.get_future();
  Call make(std::string cmd, Json args) {
    return Call{std::move(cmd), std::move(args), [this](bool ok, std::string value) {
                  promise.set_value(Answer{ok, std::move(value)});
                }};
  }
};

inline AppHandle headless_app(const std::filesystem::path& data_dir) {
  return std::make_shared<App>([](std::function<void()> fn) { fn(); },
                               [data_dir]() -> vrk::base::Result<std::filesystem::path> { return data_dir; });
}

// The program itself with these arguments and the environment of this process (with the
// "NAME=value" entries of `env` set over it), its file descriptor `fd` (1 or 2) on a pipe
// whose reading end `out` is answered; pid 0 when it could not start.
struct Program {
  pid_t pid = 0;
  int out = -1;
};
inline Program spawn_program(std::vector<std::string> args, int fd, std::vector<std::string> env = {}) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], fd);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  args.insert(args.begin(), ::vrk::testing::paths::binary);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const auto named = [&](const std::string& set) {
      return entry.starts_with(set.substr(0, set.find('=') + 1));
    };
    if (std::none_of(env.begin(), env.end(), named)) envp.push_back(*e);
  }
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int started =
      posix_spawn(&pid, ::vrk::testing::paths::binary, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (started != 0) {
    close(pipe_fds[0]);
    return {};
  }
  return {pid, pipe_fds[0]};
}

}  // namespace vrk::app::testing
