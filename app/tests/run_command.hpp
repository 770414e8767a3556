#pragma once
// Another program run to its end, with what it printed.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace vrk::app::testing {

struct Ran {
  int code = -1;  // -1: it did not start or did not exit
  std::string out, err;
};

// A program (found on PATH unless a path) with stdin on /dev/null; its output is kept in
// `scratch`/out.txt and err.txt, or dropped without a scratch folder.
inline Ran run_command(std::vector<std::string> args, const std::filesystem::path& scratch = {}) {
  const auto out = scratch.empty() ? std::filesystem::path("/dev/null") : scratch / "out.txt";
  const auto err = scratch.empty() ? std::filesystem::path("/dev/null") : scratch / "err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Ran r;
  if (started != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  if (scratch.empty()) return r;
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  r.out = read(out);
  r.err = read(err);
  return r;
}

}  // namespace vrk::app::testing
