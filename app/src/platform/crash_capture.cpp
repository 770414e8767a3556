/*
 * Reports the end of a crashed program by two paths. For a fatal signal, arm_crash_marker prepares
 * a path and a text in static buffers, the handler writes them to a small key=value file with the
 * signal, address and time, and a later take_crash_marker turns that file into an event. For
 * std::terminate the process can still run ordinary code, so the event is built and sent through
 * the report client at once. The atomic pointer `armed` decides whether the handler writes
 * anything.
 */
#include "platform/crash_capture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <typeinfo>

#include "platform/file_write.hpp"
#include "platform/report_client.hpp"
#include "platform/report_stack.hpp"

namespace vrk::app::platform {

namespace {

// A signal added here needs its case in signal_name too, or take_crash_marker drops its marker as
// unknown.
constexpr std::array<int, 5> fatal_signals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return nullptr;
  }
}

// Everything the handler needs, written before any signal may come.
char marker_path[4096];
char marker_text[8192];
std::size_t marker_text_size = 0;
// Null means no marker is written. Otherwise it points to the caller's own switch, which the
// handler reads at the moment of the crash, so the switch must outlive the arming.
std::atomic<const std::atomic<bool>*> armed{nullptr};
bool handlers_installed = false;
alignas(16) char alt_stack[64 * 1024];

// Digits of `v` in `base` into `out`; answers the count.
std::size_t format_unsigned(std::uintmax_t v, unsigned base, char* out) {
  char tmp[32];
  std::size_t n = 0;
  // The digits come out lowest first and are reversed below: 26 in base 16 gives "a", "1", then
  // "1a". The do loop makes zero print as "0".
  do {
    tmp[n++] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

void write_line(int fd, const char* key, std::uintmax_t value, unsigned base) {
  // Built on the stack and sent in one write, since a signal handler may not allocate or use
  // stdio. The key is copied without a length check, so it must stay short: "timestamp=" and 20
  // digits take 31 bytes with the newline.
  char buf[64];
  std::size_t n = 0;
  for (const char* k = key; *k; ++k) buf[n++] = *k;
  if (base == 16) {
    buf[n++] = '0';
    buf[n++] = 'x';
  }
  n += format_unsigned(value, base, buf + n);
  buf[n++] = '\n';
  (void)!::write(fd, buf, n);
}

std::uintptr_t crash_address(void* context) {
  // Answers where the code was executing, not the memory address it touched; 0 stands for unknown.
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (!uc) return 0;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  return 0;
#endif
}

void on_fatal_signal(int sig, siginfo_t*, void* context) {
  const std::atomic<bool>* enabled = armed.load();
  if (enabled && enabled->load()) {
    // Only async-signal-safe calls are allowed from here on. O_TRUNC drops what an earlier crash
    // left, so the file holds one crash.
    const int fd = ::open(marker_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, marker_text, marker_text_size);
      write_line(fd, "signal=", static_cast<std::uintmax_t>(sig), 10);
      write_line(fd, "address=", crash_address(context), 16);
      struct timespec now {};
      ::clock_gettime(CLOCK_REALTIME, &now);
      write_line(fd, "timestamp=", static_cast<std::uintmax_t>(now.tv_sec), 10);
      ::close(fd);
    }
  }
  // End by the same signal, as if no handler had been there.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // The signal is blocked while its own handler runs; without unblocking it, raise would leave it
  // pending instead of ending the process here.
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void install_handlers() {
  // Arming again only changes the buffers and the switch; the handlers stay as they are.
  if (handlers_installed) return;
  handlers_installed = true;
  // A stack overflow leaves no stack to run the handler on: it gets one of its own.
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);
  for (int sig : fatal_signals) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

// A line break in a path or release would start a new field in the marker, so "a\nb" becomes
// "a?b".
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = '?';
  return s;
}

// A missing field reads as 0. In base 16 strtoumax also accepts the "0x" that write_line puts
// first.
std::uintmax_t read_number(const std::string& text, unsigned base) {
  return text.empty() ? 0 : std::strtoumax(text.c_str(), nullptr, static_cast<int>(base));
}

[[noreturn]] void on_terminate() {
  // The abort below is ours: it must not leave a crash marker as well.
  disarm_crash_marker();
  if (auto client = report_client()) {
    // These stay when terminate was called with no exception in flight, for example by destroying
    // a joinable thread.
    std::string type = "std::terminate", value = "terminate called without an active exception";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        type = demangled_name(typeid(e).name());
        value = e.what();
      } catch (...) {
        type = "unknown";
        value = "exception of an unknown type";
      }
    }
    Json event = exception_event(std::move(type), std::move(value), "fatal");
    event["exception"]["values"][0]["mechanism"] = {{"type", "terminate"}, {"handled", false}};
    client->capture(std::move(event));
    // The abort comes right after, so this wait is the event's chance to leave.
    client->flush(client->options().shutdown_timeout);
  }
  std::abort();
}

}  // namespace

void arm_crash_marker(const std::filesystem::path& marker, std::string_view release,
                      const std::atomic<bool>* enabled) {
  // Switched off first and on last, so a signal that comes during the copies does not use
  // half-written buffers.
  armed.store(nullptr);
  const LoadedImage program = program_image();
  const std::string text = "release=" + one_line(std::string(release)) + "\nbuild_id=" + program.build_id +
                           "\ncode_file=" + one_line(program.path) +
                           "\nimage_addr=" + hex_address(program.start) +
                           "\nimage_size=" + std::to_string(program.end - program.start) + "\n";
  const std::string path = marker.string();
  // Too long a path or text leaves the marker unarmed, with no error. The path may have 4095 bytes
  // at most, to keep room for its final zero.
  if (path.size() >= sizeof marker_path || text.size() >= sizeof marker_text) return;
  std::memcpy(marker_path, path.c_str(), path.size() + 1);
  std::memcpy(marker_text, text.data(), text.size());
  marker_text_size = text.size();
  install_handlers();
  armed.store(enabled);
}

// The handlers stay installed, but now they only end the process by the same signal.
void disarm_crash_marker() {
  armed.store(nullptr);
}

std::optional<Json> take_crash_marker(const std::filesystem::path& marker) {
  auto bytes = read_regular_file(marker);
  if (!bytes) return std::nullopt;
  std::error_code ignored;
  // Removed before it is parsed, so that an unusable marker does not come back at each start; a
  // failed removal is ignored.
  std::filesystem::remove(marker, ignored);
  std::map<std::string, std::string> fields;
  std::size_t pos = 0;
  while (pos < bytes->size()) {
    auto end = bytes->find('\n', pos);
    if (end == std::string::npos) end = bytes->size();
    const std::string line = bytes->substr(pos, end - pos);
    // Cut at the first "=", so a path that contains one stays whole: "code_file=/a=b" gives
    // "/a=b". Lines without one are skipped.
    if (const auto eq = line.find('='); eq != std::string::npos)
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  const int sig = static_cast<int>(read_number(fields["signal"], 10));
  const char* name = signal_name(sig);
  // A marker cut short before its signal line reads as signal 0, which has no name, and gives no
  // event.
  if (!name || fields["release"].empty()) return std::nullopt;

  LoadedImage program{read_number(fields["image_addr"], 16), 0, fields["code_file"], fields["build_id"]};
  program.end = program.start + read_number(fields["image_size"], 10);
  const std::uintptr_t address = read_number(fields["address"], 16);
  Json frame = {{"instruction_addr", hex_address(address)}};
  // The end is excluded: an image at 0x1000 of 4096 bytes holds 0x1fff but not 0x2000. A crash
  // elsewhere, as in a shared library, keeps only its bare address.
  if (address >= program.start && address < program.end) {
    frame["package"] = program.path;
    frame["image_addr"] = hex_address(program.start);
  }
  Json event = exception_event(name, "signal " + std::to_string(sig), "fatal");
  auto& exception = event["exception"]["values"][0];
  exception["mechanism"] = {{"type", "signalhandler"}, {"handled", false}};
  exception["stacktrace"] = {{"frames", Json::array({std::move(frame)})}};
  // The release written by the crashed run, which may differ from the one now reading the marker.
  event["release"] = fields["release"];
  if (const auto when = read_number(fields["timestamp"], 10); when > 0) event["timestamp"] = when;
  event["debug_meta"] = {{"images", Json::array({image_json(program)})}};
  // The breadcrumbs of this run say nothing about the one that crashed.
  event["breadcrumbs"] = {{"values", Json::array()}};
  return event;
}

void install_terminate_report() {
  std::set_terminate(on_terminate);
}

}  // namespace vrk::app::platform
