// Starting the program again in place, and clearing the installation folder after a switch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/install_layout.hpp"
#include "platform/prune.hpp"
#include "platform/restart.hpp"
#include "setup.hpp"
#include "temp_dir.hpp"
#include "test_support.hpp"
#include "vrk/store/journal.hpp"
#include "vrk/testing/paths.hpp"

namespace vrk::app {
namespace {

namespace fs = std::filesystem;
using platform::KeptVersions;
using platform::RestartTarget;

// Reads until the end of the pipe, which comes only once every write end is closed: the caller
// closes its own first, and the other process must have ended, or this blocks.
std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// The hexadecimal mask of a "Sig…:" line of /proc/{pid}/status.
std::uint64_t status_mask(pid_t pid, std::string_view field) {
  // `field` includes the colon, and the one character after it, a tab, is skipped before the
  // number is read in base 16.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  // All bits set when the line is not found: the callers expect a bit to be clear, so a failed
  // reading cannot pass for success.
  return ~0ULL;
}

// Signal n is bit n - 1 of the mask: where SIGUSR1 is 10, this gives 1 << 9 = 0x200.
constexpr std::uint64_t bit(int sig) {
  return 1ULL << (sig - 1);
}

// Gives null when the journal cannot be opened, so callers check the pointer before use.
std::shared_ptr<JournalState> open_state(const fs::path& file) {
  auto j = vrk::store::open_journal(file);
  if (!j) return nullptr;
  return std::make_shared<JournalState>(std::make_shared<vrk::store::Journal>(std::move(*j)));
}

// The program, holding its data folder, replaces itself by the program: same process, the
// folder taken again, nothing of the old image's descriptors or signals left.
TEST(Restart, TheProgramStartsAgainInThisProcessAndTakesItsFolderBack) {
  testing::TempHome home;
  const fs::path data = home.root() / "data";
  // One pipe for the child's output and one for its errors; both outlast the exec because they
  // become its descriptors 1 and 2.
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  // Before this test starts any thread: the child may do anything.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The pipes live on only as descriptors 1 and 2, so the new image inherits no stray end of
    // them.
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    auto app = testing::headless_app(data);
    // The child leaves with _exit at every failure: a plain exit would run the exit handlers and
    // flush the buffers copied from the test process.
    if (!lock_data_dir(*app)) ::_exit(10);
    auto journal = open_state(data / "settings.db");
    if (!journal) ::_exit(11);
    // What an image may leave behind: a descriptor without the flag, an ignored signal,
    // a blocked one.
    ::dup2(::open("/dev/null", O_RDONLY), 40);
    ::signal(SIGUSR1, SIG_IGN);
    // A blocked signal and an ignored one both survive an exec, whereas a handler is reset by it.
    // The restart has to clear these two itself.
    sigset_t usr2;
    ::sigemptyset(&usr2);
    ::sigaddset(&usr2, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &usr2, nullptr);
    // Comes back only on failure. The new image gets the same data folder, so it can start only if
    // the old image's hold on it is gone.
    const auto failed = platform::restart_program(
        *journal, RestartTarget{::vrk::testing::paths::binary,
                                {::vrk::testing::paths::binary, "--serve", "0", "--data-dir", data.string()},
                                "0.3.8"});
    // Goes to the error pipe, where the parent picks it up for its failure message.
    std::fprintf(stderr, "%s\n", failed ? "returned" : failed.error().text().c_str());
    ::_exit(12);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The bridge's two start lines come once the new image holds the folder.
  std::string started;
  // Read one byte at a time and stopped at the second line end: the bridge keeps running, so
  // waiting for the end of the pipe would never finish.
  char c;
  while (std::count(started.begin(), started.end(), '\n') < 2 && ::read(out[0], &c, 1) == 1) started += c;
  // The first line must be the address and the second the token. Otherwise the child is waited for
  // first, so that reading its errors reaches an end.
  if (!started.starts_with("127.0.0.1:") || started.find("\ntoken=") == std::string::npos) {
    ::waitpid(pid, nullptr, 0);
    FAIL() << "no bridge: " << started << read_all(err[0]);
  }
  const std::string proc = "/proc/" + std::to_string(pid);
  // The same process id now runs the binary: it was replaced in place, not started beside the old
  // one. The path is made canonical because /proc gives the resolved one.
  EXPECT_EQ(fs::read_symlink(proc + "/exe"), fs::canonical(::vrk::testing::paths::binary));
  // Entries under fd are links; symlink_status looks at the link itself, whatever it points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(proc + "/fd/40")));
  EXPECT_EQ(status_mask(pid, "SigIgn:") & bit(SIGUSR1), 0u);
  EXPECT_EQ(status_mask(pid, "SigBlk:") & bit(SIGUSR2), 0u);
  // And the folder is the new image's: nobody else may take it.
  auto other = testing::headless_app(data);
  EXPECT_FALSE(lock_data_dir(*other));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string errors = read_all(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  // SIGTERM must lead to an orderly exit with 0, not to a death by signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << errors;
  EXPECT_EQ(errors.find("déjà ouvert"), std::string::npos) << errors;
}

// What the process looked like when exec was called; the exec itself is the real one.
struct AtExec {
  std::string path;
  std::vector<std::string> argv;
  bool mask_empty = false;
  bool usr1_default = false;
  bool hup_default = false;
  bool fd_close_on_exec = false;
};
// Globals, because the exec passed to restart_program is a plain function that cannot capture
// anything.
AtExec at_exec;
int leaked_fd = -1;

// Stands in for execv: records the state of the process, then makes the real call. Nothing runs
// after that call, so its errno reaches the caller untouched.
int watched_execv(const char* path, char* const argv[]) {
  at_exec.path = path;
  at_exec.argv.clear();
  for (char* const* a = argv; *a; ++a) at_exec.argv.emplace_back(*a);
  // With a null new set, pthread_sigmask changes nothing and only gives the current mask.
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  at_exec.mask_empty = ::sigisemptyset(&mask) == 1;
  struct sigaction sa {};
  ::sigaction(SIGUSR1, nullptr, &sa);
  at_exec.usr1_default = sa.sa_handler == SIG_DFL;
  ::sigaction(SIGHUP, nullptr, &sa);
  at_exec.hup_default = sa.sa_handler == SIG_DFL;
  at_exec.fd_close_on_exec = (::fcntl(leaked_fd, F_GETFD) & FD_CLOEXEC) != 0;
  return ::execv(path, argv);
}

// Does nothing; it is a handler that is neither the default nor "ignore", so its return after the
// failed exec can be recognised.
void on_hup(int) {}

// An exec that fails gives the process back as it was: the answer says so, the journal
// takes writes again, the signals are handled as before.
TEST(Restart, AFailedExecLeavesTheProgramRunning) {
  testing::TempHome home;
  const fs::path dir = home.root();
  testing::write_file(dir / "text/bin/kelvaro", "not a program\n");
  testing::write_file(dir / "garbage/bin/kelvaro", "no line that names an interpreter\n");
  // Not executable, so the exec is refused for its permissions. The other file is executable but
  // in no known format, and execv does not fall back to a shell.
  fs::permissions(dir / "text/bin/kelvaro", fs::perms(0644));
  fs::permissions(dir / "garbage/bin/kelvaro", fs::perms(0755));
  struct Case {
    std::string folder;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing", "No such file or directory"},
      {"text", "Permission denied"},
      {"garbage", "Exec format error"},
  };
  // One journal for the three cases: a failed restart has to leave it usable for the next one as
  // well.
  auto journal = open_state(dir / "settings.db");
  ASSERT_TRUE(journal);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // Opened without close-on-exec, so the flag seen at exec time can only come from the restart.
    leaked_fd = ::open("/dev/null", O_RDONLY);
    ::signal(SIGUSR1, SIG_IGN);
    ::signal(SIGHUP, on_hup);
    // `before` is put back at the end of the case; `after` is read right after the call, before
    // any check can leave the loop.
    sigset_t usr2, before, after;
    ::sigemptyset(&usr2);
    ::sigaddset(&usr2, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &usr2, &before);
    const fs::path program = dir / c.folder / "bin/kelvaro";
    // Cleared so that what the previous case recorded cannot satisfy the checks if exec is not
    // reached.
    at_exec = {};
    const auto failed = platform::restart_program(
        *journal, RestartTarget{program, {"kelvaro", "--serve", "0"}, "0.3.8"}, watched_execv);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), vrk::base::AppError::Kind::Network);
    EXPECT_EQ(failed.error().text(),
              "mises à jour : la version 0.3.8 est installée mais le redémarrage a échoué (" + c.reason +
                  ") : relancez Kelvaro");
    EXPECT_EQ(at_exec.path, program.string());
    EXPECT_EQ(at_exec.argv, (std::vector<std::string>{"kelvaro", "--serve", "0"}));
    // At exec time the process is already clean for the new image, although SIGUSR2 was blocked,
    // SIGUSR1 ignored and SIGHUP handled before the call.
    EXPECT_TRUE(at_exec.mask_empty);
    EXPECT_TRUE(at_exec.usr1_default);
    EXPECT_TRUE(at_exec.hup_default);
    EXPECT_TRUE(at_exec.fd_close_on_exec);
    // As before the call.
    EXPECT_EQ(::sigismember(&after, SIGUSR2), 1);
    struct sigaction sa {};
    ::sigaction(SIGUSR1, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    ::sigaction(SIGHUP, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, on_hup);
    // The lock is free: another thread writes.
    std::thread writer([&] {
      EXPECT_TRUE(
          journal->with([&](vrk::store::Journal& j) { return vrk::store::ui_state_set(j, "k", c.folder); }));
    });
    // If the restart still held the journal's lock, the writer would wait and this join would not
    // return.
    writer.join();
    // The value is the case's own folder, so a text written by an earlier case does not pass.
    EXPECT_EQ(journal->with([](vrk::store::Journal& j) { return vrk::store::ui_state_get(j, "k"); }).value(),
              c.folder);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::signal(SIGUSR1, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::close(leaked_fd);
  }
}

TEST(Restart, TheOwnArgumentsAreThoseOfTheCommandLine) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> expected;
  std::stringstream split(text);
  // Arguments in cmdline each end with a zero byte: splitting there keeps an empty argument and
  // adds none after the last.
  for (std::string a; std::getline(split, a, '\0');) expected.push_back(a);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(platform::own_arguments(), expected);
}

// Direct entries only, hidden ones included. A set, because a directory is listed in no fixed
// order.
std::set<std::string> names_listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// An installation folder after some updates, with what a crash or a user may leave in it.
void lay_out(const fs::path& root, const fs::path& outside) {
  // 0.3.10 is there for the comparison of versions: by number it is newer than 0.3.8, by text it
  // would sort before 0.3.4.
  for (const char* v : {"0.3.3-beta.1", "0.3.4", "0.3.5", "0.3.6", "0.3.7", "0.3.8", "0.3.10"})
    testing::write_file(root / v / "bin/kelvaro", v);
  testing::write_file(outside / "keep.txt", "kept");
  // Links inside an old folder and in the root: what they name is not theirs.
  fs::create_directory_symlink(outside, root / "0.3.4/share");
  fs::create_directory_symlink(outside, root / "0.2.0");
  testing::write_file(root / "0.3.1", "a file, not a version folder");
  testing::write_file(root / "notes/readme", "mine");
  testing::write_file(root / ".staging-0.3.8-Ab12/bin/kelvaro", "half");
  testing::write_file(root / ".staging-0.3.9-x", "a file");
  testing::write_file(root / ".lock", "");
  // A relative link to 0.3.8 in every case, even when the versions to keep name another one as
  // current.
  fs::create_directory_symlink("0.3.8", root / "current");
}

// The three texts of KeptVersions are, in order, the current version, the previous one and the one
// running.
TEST(Prune, OnlyLeftoversAndVersionsOlderThanThePreviousGo) {
  struct Case {
    std::string name;
    KeptVersions kept;
    std::set<std::string> left;
  };
  // Stays in every case: links, a plain file with a version's name, a folder with another name,
  // the lock, and a version newer than the previous. Both .staging entries go, the plain file
  // included.
  const std::set<std::string> always = {"0.2.0", "0.3.1", "notes", ".lock", "current", "0.3.10"};
  auto with = [&](std::initializer_list<std::string> more) {
    std::set<std::string> s = always;
    s.insert(more);
    return s;
  };
  // With 0.3.7 as previous, everything older goes, except the folder still running: 0.3.5 stays
  // while 0.3.6 goes. Without a previous version no version folder is removed. With 0.3.8 as
  // previous, 0.3.7 goes but the current 0.3.6 stays.
  const std::vector<Case> cases = {
      {"after an update", {"0.3.8", "0.3.7", "0.3.7"}, with({"0.3.7", "0.3.8"})},
      {"running an older folder", {"0.3.8", "0.3.7", "0.3.5"}, with({"0.3.5", "0.3.7", "0.3.8"})},
      {"no previous version",
       {"0.3.8", "", "0.3.8"},
       with({"0.3.3-beta.1", "0.3.4", "0.3.5", "0.3.6", "0.3.7", "0.3.8"})},
      {"current older than the previous", {"0.3.6", "0.3.8", "0.3.8"}, with({"0.3.6", "0.3.8"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    const fs::path root = home.root() / "lib/kelvaro";
    lay_out(root, home.root() / "outside");
    // Empty although folders were removed: the returned list does not name what went.
    EXPECT_EQ(platform::prune_versions(root, c.kept), std::vector<std::string>{});
    EXPECT_EQ(names_listing(root), c.left);
    // The old folder 0.3.4 holds a link to this place; removing the folder must take the link and
    // not what it names.
    EXPECT_EQ(testing::read_file(home.root() / "outside/keep.txt"), "kept");
    EXPECT_EQ(fs::read_symlink(root / "current"), "0.3.8");
  }
}

TEST(Prune, RemovingATreeFollowsNoLink) {
  testing::TempHome home;
  const fs::path outside = home.root() / "outside";
  testing::write_file(outside / "keep.txt", "kept");
  fs::create_directory_symlink(outside, home.root() / "link");
  testing::write_file(home.root() / "tree/a/b/c.txt", "c");
  fs::create_directory_symlink(outside, home.root() / "tree/a/link");
  fs::create_symlink(outside / "keep.txt", home.root() / "tree/file-link");
  EXPECT_TRUE(platform::remove_tree(home.root() / "link"));
  EXPECT_TRUE(platform::remove_tree(home.root() / "tree"));
  // A path that does not exist counts as removed.
  EXPECT_TRUE(platform::remove_tree(home.root() / "nothing"));
  // .config and .local are not made by this test: they come with the temporary home.
  EXPECT_EQ(names_listing(home.root()), (std::set<std::string>{".config", ".local", "outside"}));
  EXPECT_EQ(names_listing(outside), std::set<std::string>{"keep.txt"});
}

}  // namespace
}  // namespace vrk::app
