#include "platform/restart.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/file_write.hpp"
#include "platform/report_client.hpp"
#include "platform/updates_error.hpp"

namespace vrk::app::platform {

namespace {

struct Dispositions {
  std::array<struct sigaction, NSIG> action{};
  std::array<bool, NSIG> known{};
};

Dispositions read_dispositions() {
  Dispositions d;
  for (int sig = 1; sig < NSIG; ++sig) d.known[sig] = ::sigaction(sig, nullptr, &d.action[sig]) == 0;
  return d;
}

// As the program found them before main: what the new image should start with too.
const Dispositions initial = read_dispositions();

// Puts back every disposition changed since start; answers the ones it replaced.
Dispositions reset_dispositions() {
  Dispositions replaced;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!initial.known[sig] || sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == initial.action[sig].sa_handler) continue;
    if (::sigaction(sig, &initial.action[sig], nullptr) == 0) {
      replaced.action[sig] = now;
      replaced.known[sig] = true;
    }
  }
  return replaced;
}

void put_back(const Dispositions& replaced) {
  for (int sig = 1; sig < NSIG; ++sig)
    if (replaced.known[sig]) ::sigaction(sig, &replaced.action[sig], nullptr);
}

void flush_outputs() {
  if (auto client = report_client()) client->flush(std::chrono::seconds(2));
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
}

}  // namespace

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  const auto text = vrk::app::read_whole_file("/proc/self/cmdline");
  if (!text) return args;
  std::size_t start = 0;
  while (start < text->size()) {
    const std::size_t end = text->find('\0', start);
    args.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

vrk::base::Status restart_program(JournalState& journal, const RestartTarget& target, ExecFunction exec) {
  std::vector<std::string> args = target.arguments;
  if (args.empty()) args.push_back(target.program.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  return journal.with([&](vrk::store::Journal&) -> vrk::base::Status {
    flush_outputs();
    // Whatever this image opened without the flag (a library's descriptor) ends with it.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      std::fprintf(stderr, "close_range: %s\n", std::strerror(errno));
    // The new image inherits this thread's mask and every ignored signal: it starts as
    // the program was started, not as one of the runtime's threads.
    const Dispositions replaced = reset_dispositions();
    sigset_t none, before;
    ::sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, &before);
    exec(target.program.c_str(), argv.data());
    const int e = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    put_back(replaced);
    return vrk::base::fail(updates_error("la version " + target.version + " est installée mais le redémarrage a échoué (" +
                                         std::strerror(e) + ") : relancez Kelvaro"));
  });
}

}  // namespace vrk::app::platform
