// The per-user installation in a temporary HOME: archives built here with libzip (signed by
// the minisign program where the program itself installs them), stand-in programs that
// answer --version, and the real program's --install.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <thread>

#include "platform/install_archive.hpp"
#include "platform/install_layout.hpp"
#include "platform/installer.hpp"
#include "platform/user_install.hpp"
#include "profiles/portable.hpp"
#include "run_command.hpp"
#include "setup.hpp"
#include "test_support.hpp"
#include "updates/check.hpp"
#include "vrk/testing/fake_updates.hpp"
#include "vrk/testing/paths.hpp"

extern char** environ;

namespace vrk::app {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Secret key that signed_archive gives to minisign.
const std::string test_key =
    std::string(::vrk::testing::paths::source_dir) + "/testing/fakeupdates/keys/test.key";

// A file that is missing or cannot be opened gives an empty string, so a comparison fails with a
// readable difference instead of a throw.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Creates missing parent folders and replaces an existing file. The mode is set by chmod after the
// write because the mode at creation is cut by the umask; the temporary stream has closed the file
// by then.
void put_file(const fs::path& p, std::string_view bytes, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  ::chmod(p.c_str(), mode);
}

using testing::Ran;
Ran run(std::vector<std::string> args, const fs::path& scratch) {
  return testing::run_command(std::move(args), scratch);
}

// One entry of a test archive; `mode` carries the Unix type bits (0 for none).
struct Item {
  std::string name;
  std::string bytes;
  // Goes into the archive as it stands, so a test can declare a link, a device or a pipe without
  // creating one on disk.
  mode_t mode = S_IFREG | 0644;
  bool encrypted = false;
};

// Writes the items in the order given, which lets a test decide what the installer meets first. It
// returns void because the ASSERT macros need that; a failure leaves this function but not its
// caller.
void make_zip(const fs::path& path, const std::vector<Item>& items) {
  fs::create_directories(path.parent_path());
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& item : items) {
    zip_int64_t index = -1;
    // The trailing slash decides that an entry is a folder, whatever its mode says, and its bytes
    // are then ignored.
    if (item.name.ends_with('/')) {
      index = zip_dir_add(z, item.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 leaves the buffer with the caller: libzip reads it during zip_close,
      // so `items` must stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(z, item.bytes.data(), item.bytes.size(), 0);
      index = zip_file_add(z, item.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    ASSERT_GE(index, 0) << item.name << ": " << zip_strerror(z);
    // Unix modes sit in the upper 16 bits of the external attributes. For example S_IFREG | 0755
    // is 0x81ED and is stored as 0x81ED0000; mode 0 leaves the entry with no type at all.
    ASSERT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                               static_cast<zip_uint32_t>(item.mode) << 16),
              0);
    if (item.encrypted) {
      ASSERT_EQ(zip_file_set_encryption(z, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret"), 0)
          << zip_strerror(z);
    }
  }
  // libzip writes the archive here, so errors in reading the sources or encrypting show up at this
  // call.
  ASSERT_EQ(zip_close(z), 0);
}

// A shell script that prints the line and exits 0. The line stands between single quotes, so it
// must not contain one.
std::string answers(std::string_view version_line) {
  return "#!/bin/sh\necho '" + std::string(version_line) + "'\n";
}

// Program and icon are bare names here. Installation replaces them with absolute paths and drops
// TryExec, as the tests of --install check.
constexpr std::string_view entry_template =
    "[Desktop Entry]\nType=Application\nName=Kelvaro\nComment=Gérer une boutique PrestaShop\n"
    "TryExec=kelvaro\nExec=kelvaro\nIcon=kelvaro\nTerminal=false\nCategories=Office;\n";

// A whole version as scripts/package lays it out, with a stand-in program.
std::vector<Item> version_items(std::string_view version, std::string program = {}) {
  const std::string top = "kelvaro-" + std::string(version) + "/";
  // An empty `program` means one that passes the self-test for this version; the self-test cases
  // pass their own script and keep the rest of the archive valid.
  if (program.empty()) program = answers("kelvaro " + std::string(version));
  // The order matters to callers: the program is at index 1, which the case without a program
  // erases.
  return {{top, "", S_IFDIR | 0755},
          {top + "bin/kelvaro", program, S_IFREG | 0755},
          {top + "share/kelvaro.png", "\x89PNG not really", S_IFREG | 0644},
          {top + "share/" + std::string(platform::desktop_entry_name), std::string(entry_template),
           S_IFREG | 0644}};
}

// Everything under a folder, links as their targets, files with mode and bytes.
std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With the error code, a root that cannot be opened gives an empty map. The iterator does not
  // descend into linked folders, so `current` does not bring in a version's files a second time.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // An attempt that changes nothing else may still create the lock file, which must not count as
    // a difference between two listings.
    if (rel == ".lock") continue;
    struct stat st {};
    // lstat describes a link itself; stat would describe its target and hide that a link is there.
    lstat(it->path().c_str(), &st);
    // The number holds both type and permissions, so a changed permission alone makes two listings
    // differ.
    std::string what = std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
    if (S_ISREG(st.st_mode)) what += " " + file_text(it->path());
    out[rel] = what;
  }
  return out;
}

// Turns success into "ok", so one string comparison covers both outcomes and a failure prints the
// real message.
std::string error_of(const vrk::base::Result<void>& r) {
  return r ? std::string("ok") : r.error().text();
}

// Naming the program makes the installer work on the layout around that path instead of the one
// around the running test binary.
platform::LinuxInstallerOptions options_for(const fs::path& program, platform::InstallLimits limits = {}) {
  platform::LinuxInstallerOptions o;
  o.program = program;
  o.limits = limits;
  return o;
}
platform::InstallLimits limits(std::uint64_t bytes, std::size_t entries) {
  platform::InstallLimits l;
  l.max_bytes = bytes;
  l.max_entries = entries;
  return l;
}
// The defaults let a case tighten one limit while the other stays out of its way.
constexpr std::uint64_t default_bytes = platform::InstallLimits{}.max_bytes;
constexpr std::size_t default_entries = platform::InstallLimits{}.max_entries;

// A temporary HOME with 0.3.7 installed and running: {root}/0.3.7/bin/kelvaro, `current`.
struct Installed {
  // Must stay the first member: the paths below are built from it in declaration order, and it is
  // destroyed after them.
  TempHome home;
  fs::path root = home.root() / ".local/lib/kelvaro";
  fs::path program = root / "0.3.7/bin/kelvaro";
  fs::path downloads = home.root() / "dl";
  Installed() {
    put_file(program, answers("kelvaro 0.3.7"), 0755);
    // The target is relative, so reading the link gives the bare version, "0.3.7", which is what
    // current() is compared with.
    fs::create_symlink("0.3.7", root / "current");
  }
  platform::LinuxInstaller installer(platform::InstallLimits limits = {}) const {
    return platform::LinuxInstaller(options_for(program, limits));
  }
  // The archive's descriptor, as the download hands it over (read from its end).
  int archive(const std::string& name, const std::vector<Item>& items) const {
    const auto path = downloads / name;
    make_zip(path, items);
    // The caller owns the descriptor and hands it to a Closing. O_CLOEXEC keeps it out of the
    // programs that a self-test starts. The offset is then moved to the end, so an installer that
    // read from the current position would find nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::lseek(fd, 0, SEEK_END);
    return fd;
  }
  // Reads the link without following it, so a target that does not exist is still reported. It
  // throws if `current` is not a link.
  std::string current() const { return fs::read_symlink(root / "current").string(); }
  // Names the temporary entries in the root, both `.staging-` folders and `.current-` links. The
  // lock file is left out because it stays between installs.
  std::vector<std::string> staging() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().starts_with(".")) {
        const auto name = e.path().filename().string();
        if (name != ".lock") out.push_back(name);
      }
    return out;
  }
};

// Closes the descriptor at the end of the scope, also when an ASSERT returns early. Copying one
// would close the same descriptor twice.
struct Closing {
  int fd;
  ~Closing() { ::close(fd); }
};

TEST(LinuxInstaller, InstallsTheOfferedVersionBesideTheRunningOne) {
  const Installed at;
  // Modes come from the archive's execute bits, whatever this process's umask.
  const mode_t old_mask = ::umask(077);
  // The extra entries cover modes that must not be taken over as they are: 0700, 0666 and none.
  // `lib/deep/` has no entry of its own, so the installer has to create that folder for data.txt.
  auto items = version_items("0.3.8");
  items.push_back({"kelvaro-0.3.8/lib/", "", S_IFDIR | 0700});
  items.push_back({"kelvaro-0.3.8/lib/helper", "#!/bin/sh\n", S_IFREG | 0700});
  items.push_back({"kelvaro-0.3.8/lib/deep/data.txt", "data", S_IFREG | 0666});
  items.push_back({"kelvaro-0.3.8/notes.txt", "dos", 0});
  const Closing fd{at.archive("kelvaro-0.3.8-linux-x86_64.zip", items)};
  auto installer = at.installer();
  // Calls go through the interface, the way the program itself reaches its installer.
  platform::Installer& through = installer;

  auto prepared = through.prepare("0.3.8");
  ASSERT_TRUE(prepared) << prepared.error().text();
  // `current` still names 0.3.7, so 0.3.8 has to be fetched.
  EXPECT_FALSE(prepared->installed);
  EXPECT_EQ(error_of(through.install(fd.fd, "0.3.8")), "ok");
  ::umask(old_mask);

  // Switched, the running version's folder kept for the way back.
  EXPECT_EQ(at.current(), "0.3.8");
  EXPECT_TRUE(at.staging().empty());
  const auto v = at.root / "0.3.8";
  EXPECT_EQ(file_text(v / "bin/kelvaro"), answers("kelvaro 0.3.8"));
  EXPECT_EQ(file_text(v / "lib/deep/data.txt"), "data");
  // Results come down to two modes. The helper goes from 0700 to 0755 because it is executable,
  // data.txt from 0666 to 0644, and notes.txt, which has no mode, also gets 0644.
  for (auto [path, mode] : std::vector<std::pair<fs::path, mode_t>>{{v, 0755},
                                                                    {v / "bin", 0755},
                                                                    {v / "bin/kelvaro", 0755},
                                                                    {v / "lib", 0755},
                                                                    {v / "lib/helper", 0755},
                                                                    {v / "lib/deep", 0755},
                                                                    {v / "lib/deep/data.txt", 0644},
                                                                    {v / "share/kelvaro.png", 0644},
                                                                    {v / "notes.txt", 0644}}) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so one of those
    // left set would fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
  EXPECT_EQ(file_text(at.program), answers("kelvaro 0.3.7"));

  // `current` names it: the offered version is in place and starts, nothing to download.
  EXPECT_TRUE(through.prepare("0.3.8")->installed);
  EXPECT_FALSE(through.prepare("0.3.9")->installed);
  // In place but it does not start: installed again.
  put_file(v / "bin/kelvaro", "#!/bin/sh\nexit 3\n", 0755);
  // The link alone is not enough: prepare also starts the program in place, and exit code 3 makes
  // it answer that an install is needed.
  EXPECT_FALSE(through.prepare("0.3.8")->installed);
}

TEST(LinuxInstaller, RefusedArchivesAndFailedSelfTestsChangeNothing) {
  // Expected messages are built as prefix, reason and ending. The prefix opens a parenthesis that
  // `nothing` closes.
  const std::string refused = "mises à jour : l'archive est refusée (";
  const std::string no_start = "mises à jour : la version 0.3.8 ne démarre pas ici (";
  const std::string nothing = ") : rien n'a été changé";
  // Takes the vector by value and appends, so the odd entry comes last: the valid entries before
  // it have already been met when it is refused, and nothing of them may remain.
  auto with = [](std::vector<Item> items, Item extra) {
    items.push_back(std::move(extra));
    return items;
  };
  auto without_program = version_items("0.3.8");
  without_program.erase(without_program.begin() + 1);
  std::vector<Item> many;
  // Six entries against a limit of five; the names and contents are otherwise acceptable.
  for (int i = 0; i < 6; ++i) many.push_back({"kelvaro-0.3.8/f" + std::to_string(i), "x"});
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::string expected;
    // Cases that leave this out run with the default limits.
    platform::InstallLimits limits{};
  };
  // The large entry holds 1048577 zero bytes, one over the limit of 1 Mio; zeros compress to very
  // little, so the count must be of extracted bytes. In the self-test cases a correct version line
  // does not make up for exit code 1, and of two lines on stderr the first is quoted. Code 137 is
  // 128 + 9, the shell killed by SIGKILL.
  const std::vector<Case> cases = {
      {"a name that climbs out", with(version_items("0.3.8"), {"../x", "x"}),
       refused + "« ../x » remonte d'un dossier" + nothing},
      {"a name that climbs out below the top",
       with(version_items("0.3.8"), {"kelvaro-0.3.8/bin/../../x", "x"}),
       refused + "« kelvaro-0.3.8/bin/../../x » remonte d'un dossier" + nothing},
      {"an absolute name", with(version_items("0.3.8"), {"/tmp/kelvaro-0.3.8/x", "x"}),
       refused + "« /tmp/kelvaro-0.3.8/x » est un nom absolu" + nothing},
      {"an empty part", with(version_items("0.3.8"), {"kelvaro-0.3.8/share//x", "x"}),
       refused + "« kelvaro-0.3.8/share//x » a une partie vide" + nothing},
      {"a link entry",
       with(version_items("0.3.8"), {"kelvaro-0.3.8/share/passwd", "/etc/passwd", S_IFLNK | 0777}),
       refused + "« kelvaro-0.3.8/share/passwd » est un lien" + nothing},
      {"a device", with(version_items("0.3.8"), {"kelvaro-0.3.8/share/tty", "", S_IFCHR | 0666}),
       refused + "« kelvaro-0.3.8/share/tty » est un fichier spécial" + nothing},
      {"a pipe", with(version_items("0.3.8"), {"kelvaro-0.3.8/share/fifo", "", S_IFIFO | 0666}),
       refused + "« kelvaro-0.3.8/share/fifo » est un fichier spécial" + nothing},
      {"an encrypted entry",
       with(version_items("0.3.8"), {"kelvaro-0.3.8/share/x", "x", S_IFREG | 0644, true}),
       refused + "« kelvaro-0.3.8/share/x » est chiffrée" + nothing},
      {"another version's top folder", version_items("0.3.7"),
       refused + "« kelvaro-0.3.7/ » n'est pas sous kelvaro-0.3.8/" + nothing},
      {"a second top folder", with(version_items("0.3.8"), {"kelvaro-0.3.9/x", "x"}),
       refused + "« kelvaro-0.3.9/x » n'est pas sous kelvaro-0.3.8/" + nothing},
      {"a file named as a folder before it",
       with(with(version_items("0.3.8"), {"kelvaro-0.3.8/share/x/", "", S_IFDIR | 0755}),
            {"kelvaro-0.3.8/share/x", "x"}),
       refused + "« kelvaro-0.3.8/share/x » : File exists" + nothing},
      {"more bytes written than allowed",
       with(version_items("0.3.8"), {"kelvaro-0.3.8/share/big", std::string((1 << 20) + 1, '\0')}),
       refused + "plus de 1 Mio une fois extraite" + nothing, limits(1 << 20, default_entries)},
      {"more entries than allowed", many, refused + "plus de 5 entrées" + nothing, limits(default_bytes, 5)},
      {"not a zip archive", {}, refused + "archive ZIP illisible : Not a zip archive" + nothing},
      {"a self-test showing another version", version_items("0.3.8", answers("kelvaro 0.3.9")),
       no_start + "version 0.3.9 affichée" + nothing},
      {"a self-test that exits 1", version_items("0.3.8", "#!/bin/sh\necho 'kelvaro 0.3.8'\nexit 1\n"),
       no_start + "code de sortie 1" + nothing},
      {"a loader that names a missing library",
       version_items(
           "0.3.8",
           "#!/bin/sh\necho 'kelvaro: error while loading shared libraries: libwebkit2gtk-4.1.so.0' >&2\n"
           "echo 'second line' >&2\nexit 127\n"),
       no_start + "kelvaro: error while loading shared libraries: libwebkit2gtk-4.1.so.0" + nothing},
      {"a self-test killed by a signal", version_items("0.3.8", "#!/bin/sh\nkill -9 $$\n"),
       no_start + "code de sortie 137" + nothing},
      {"no program in the archive", without_program, no_start + "No such file or directory" + nothing},
  };
  // A new HOME for each case, so that nothing one attempt leaves can hide or cause a difference in
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Installed at;
    // Archives are written to `downloads`, outside the root, so building one after this point does
    // not disturb the comparison.
    const auto before = listing(at.root);
    int fd = -1;
    // An empty list stands for a file that is no archive. It begins with the letters "PK" but has
    // no zip structure behind them.
    if (c.items.empty()) {
      put_file(at.downloads / "junk.zip", "PK not really");
      fd = ::open((at.downloads / "junk.zip").c_str(), O_RDONLY | O_CLOEXEC);
    } else {
      fd = at.archive("kelvaro-0.3.8-linux-x86_64.zip", c.items);
    }
    const Closing closing{fd};
    auto installer = at.installer(c.limits);
    EXPECT_EQ(error_of(static_cast<platform::Installer&>(installer).install(fd, "0.3.8")), c.expected);
    // Contents, modes and links must match, which also proves that no staging folder was left
    // behind.
    EXPECT_EQ(listing(at.root), before);
    EXPECT_EQ(at.current(), "0.3.7");
  }

  // At the limits themselves the archive goes in.
  const Installed at;
  // The limits are inclusive. The total is the exact sum of the contents, and the count is 5: the
  // four usual entries, with the top folder among them, and the added file. One byte or one entry
  // less would refuse this archive.
  auto items = version_items("0.3.8");
  items.push_back({"kelvaro-0.3.8/share/big", std::string(1 << 19, 'x')});
  std::uint64_t total = 0;
  for (const auto& i : items) total += i.bytes.size();
  const Closing fd{at.archive("kelvaro-0.3.8-linux-x86_64.zip", items)};
  auto installer = at.installer(limits(total, items.size()));
  EXPECT_EQ(error_of(installer.install(fd.fd, "0.3.8")), "ok");
}

TEST(LinuxInstaller, ASelfTestThatHangsIsKilledWithWhatItStarted) {
  const Installed at;
  // The script writes its own pid here. The file lies outside the root, so it does not show in the
  // listing.
  const auto pid_file = at.home.root() / "hung.pid";
  // The shell waits for its child `sleep`; both are in the program's group.
  const Closing fd{
      at.archive("kelvaro-0.3.8-linux-x86_64.zip",
                 version_items("0.3.8", "#!/bin/sh\necho $$ > " + pid_file.string() + "\nsleep 600\n"))};
  const auto before = listing(at.root);
  auto installer = at.installer();
  // The bound of 300 s used below lies between the 10 s limit and the 600 s sleep: wide enough for
  // a slow machine, yet out of reach if the installer waited for the sleep to finish.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(installer.install(fd.fd, "0.3.8")),
            "mises à jour : la version 0.3.8 ne démarre pas ici (10 s sans réponse) : rien n'a été changé");
  // It did not wait for the sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(300));
  // The kill reaches the sleep too; it is gone once the system has reaped it.
  const pid_t group = std::stoi(file_text(pid_file));
  // Signal 0 sends nothing and only asks whether the group exists. A killed process still counts
  // until its parent collects it, and the orphaned sleep is collected by another process, hence
  // the polling for up to 60 s.
  const auto reaped_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < reaped_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(::kill(-group, 0), -1);
  // ESRCH says that no process is left in the group; another error, such as a refused permission,
  // would not prove that.
  EXPECT_EQ(errno, ESRCH);
  // The version was already extracted when the self-test hung, so this shows that the extracted
  // files were removed again.
  EXPECT_EQ(listing(at.root), before);
}

TEST(LinuxInstaller, LeftoversOfEarlierAttemptsAreCleared) {
  const Installed at;
  // A folder of the offered version that `current` does not name, as an attempt stopped before the
  // switch would leave it.
  put_file(at.root / "0.3.8/bin/kelvaro", "old", 0755);
  // Not in the new archive, so it would survive if the installer extracted over the old folder
  // instead of replacing it.
  put_file(at.root / "0.3.8/stale.txt", "stale");
  put_file(at.root / ".staging-0.3.8-0123456789abcdef/bin/kelvaro", "half", 0755);
  // Removal follows no link: what a leftover points at stays.
  const auto outside = at.home.root() / "keep/precious.txt";
  put_file(outside, "precious");
  fs::create_directories(at.root / ".staging-0.3.9-fedcba9876543210");
  // A linked folder inside a leftover: a recursive removal that went through it would delete
  // precious.txt.
  fs::create_directory_symlink(outside.parent_path(), at.root / ".staging-0.3.9-fedcba9876543210/keep");
  // The temporary link of a switch that did not finish.
  fs::create_symlink("0.3.8", at.root / ".current-0011223344556677");

  const Closing fd{at.archive("kelvaro-0.3.8-linux-x86_64.zip", version_items("0.3.8"))};
  auto installer = at.installer();
  EXPECT_EQ(error_of(installer.install(fd.fd, "0.3.8")), "ok");
  // The leftover for 0.3.9 must go as well, although 0.3.8 is the version being installed.
  EXPECT_TRUE(at.staging().empty());
  EXPECT_EQ(file_text(at.root / "0.3.8/bin/kelvaro"), answers("kelvaro 0.3.8"));
  EXPECT_FALSE(fs::exists(at.root / "0.3.8/stale.txt"));
  EXPECT_EQ(file_text(outside), "precious");
  EXPECT_EQ(at.current(), "0.3.8");
}

TEST(LinuxInstaller, OnlyAProgramInstalledPerUserUpdatesItself) {
  // The message names the path of the running program, so the comparison also checks which program
  // the installer looked at.
  const auto not_managed = [](const fs::path& program) {
    return "mises à jour : installation non gérée ici (" + program.string() +
           ") : mettez Kelvaro à jour comme vous l'avez installé";
  };
  {
    // This test program runs from the build tree.
    platform::LinuxInstaller installer;
    const auto self = platform::self_exe();
    ASSERT_TRUE(self);
    EXPECT_EQ(installer.prepare("0.3.8").error().text(), not_managed(*self));
    // Descriptor 0 is no archive. Getting the layout message, not one about an unreadable archive,
    // shows that the layout is checked first.
    EXPECT_EQ(error_of(installer.install(0, "0.3.8")), not_managed(*self));
  }
  struct Case {
    const char* what;
    // Alters the installed layout where the case needs it. The first two cases only return a path,
    // without creating a file there.
    std::function<fs::path(const Installed&)> change;  // answers the running program's path
  };
  const std::vector<Case> cases = {
      {"not in a bin folder", [](const Installed& at) { return at.root / "0.3.7/kelvaro"; }},
      {"another program's name", [](const Installed& at) { return at.root / "0.3.7/bin/other"; }},
      {"a folder that is no version",
       [](const Installed& at) {
         // The file exists and `current` is intact, so the folder's name, with its leading "v", is
         // the reason for the refusal.
         put_file(at.root / "v0.3.7/bin/kelvaro", "x", 0755);
         return at.root / "v0.3.7/bin/kelvaro";
       }},
      {"no current",
       [](const Installed& at) {
         fs::remove(at.root / "current");
         return at.program;
       }},
      {"current naming a missing version",
       [](const Installed& at) {
         fs::remove(at.root / "current");
         // 0.3.6 is a well-formed version but has no folder, so the link dangles.
         fs::create_symlink("0.3.6", at.root / "current");
         return at.program;
       }},
      {"current naming no version",
       [](const Installed& at) {
         fs::remove(at.root / "current");
         // The folder exists, so the link resolves; it is refused because "latest" is not a
         // version.
         fs::create_directories(at.root / "latest");
         fs::create_symlink("latest", at.root / "current");
         return at.program;
       }},
      {"current a folder, not a link",
       [](const Installed& at) {
         fs::remove(at.root / "current");
         fs::create_directories(at.root / "current");
         return at.program;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Installed at;
    // Applied before the listing is taken, so the case's own changes are not counted as the
    // installer's.
    const auto program = c.change(at);
    const auto before = listing(at.root);
    platform::LinuxInstaller installer(options_for(program));
    auto prepared = installer.prepare("0.3.8");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().text(), not_managed(program));
    const Closing fd{at.archive("kelvaro-0.3.8-linux-x86_64.zip", version_items("0.3.8"))};
    EXPECT_EQ(error_of(installer.install(fd.fd, "0.3.8")), not_managed(program));
    EXPECT_EQ(listing(at.root), before);
  }
}

// What the child of the read-only case reports.
constexpr int cannot_unshare = 77;

TEST(LinuxInstaller, AReadOnlyRootIsNotManaged) {
  const Installed at;
  // Opened before the fork, so the child inherits it. O_CLOEXEC does not matter here because the
  // child never calls exec itself.
  const int fd = at.archive("kelvaro-0.3.8-linux-x86_64.zip", version_items("0.3.8"));
  const Closing closing{fd};
  const auto before = listing(at.root);
  const auto report = at.home.root() / "report.txt";
  // A read-only bind mount in a mount namespace of its own: root ignores file modes.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The steps depend on each other. Marking "/" private keeps the new mounts from spreading to
    // the parent's namespace. Binding the root onto itself makes it a mount point, which can then
    // be remounted read-only; the flag needs this second call because the first bind ignores it.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(at.root.c_str(), at.root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, at.root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      _exit(cannot_unshare);
    auto installer = at.installer();
    auto prepared = installer.prepare("0.3.8");
    // The answers travel through a file outside the read-only folder, since assertions that fail
    // in the child would not reach the parent. The stream is closed at the end of this statement,
    // before _exit.
    std::ofstream(report) << (prepared ? std::string("ok") : prepared.error().text()) << "\n"
                          << error_of(installer.install(fd, "0.3.8")) << "\n";
    // _exit runs no destructors, so the child's copy of `at` cannot clean up the HOME that the
    // parent still uses.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == cannot_unshare) GTEST_SKIP() << "no mount namespace here (unshare -m refused)";
  const std::string expected = "mises à jour : installation non gérée ici (" + at.program.string() +
                               ") : mettez Kelvaro à jour comme vous l'avez installé";
  // One line from prepare and one from install: both must refuse with the same message.
  EXPECT_EQ(file_text(report), expected + "\n" + expected + "\n");
  EXPECT_EQ(listing(at.root), before);
}

// The program's own --install, signed with the test key the non-distribution build holds.
fs::path signed_archive(const fs::path& dir, std::string_view version, std::vector<Item> items = {}) {
  // The name follows the pattern of a released archive, and minisign puts the signature beside it
  // with ".minisig" added.
  const auto zip = dir / ("kelvaro-" + std::string(version) + "-linux-x86_64.zip");
  // Must come before the signing, which needs the file and runs in the folder that make_zip
  // creates.
  make_zip(zip, items.empty() ? version_items(version) : items);
  // EXPECT and not ASSERT, because this function returns a value. The -t text names the version in
  // the part of the signature that minisign also signs.
  EXPECT_EQ(
      run({"minisign", "-S", "-s", test_key, "-m", zip.string(), "-t", "kelvaro " + std::string(version)},
          dir)
          .code,
      0);
  return zip;
}

// Another program switched to this version while this one waited for the lock: nothing is
// extracted or switched again, unless the version in place does not start.
TEST(LinuxInstaller, TheVersionAlreadyCurrentIsSwitchedOnce) {
  const Installed at;
  const auto zip = signed_archive(at.downloads, "0.3.8");
  // Tells a kept folder or link from one that was replaced by an identical copy, which a listing
  // cannot show.
  const auto inode = [](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_ino;
  };
  // Opens the archive anew and builds a new installer, so nothing is remembered between calls
  // except what is on disk.
  auto install = [&] {
    const Closing fd{::open(zip.c_str(), O_RDONLY | O_CLOEXEC)};
    return error_of(at.installer().install(fd.fd, "0.3.8"));
  };
  ASSERT_EQ(install(), "ok");
  const auto folder = inode(at.root / "0.3.8"), link = inode(at.root / "current");
  const auto before = listing(at.root);
  EXPECT_EQ(install(), "ok");
  // Equal inodes mean that neither the folder nor the link was made again.
  EXPECT_EQ(std::pair(inode(at.root / "0.3.8"), inode(at.root / "current")), std::pair(folder, link));
  EXPECT_EQ(listing(at.root), before);

  // `current` still names 0.3.8 but its program now fails, so the shortcut must not apply and the
  // next install replaces the folder.
  put_file(at.root / "0.3.8/bin/kelvaro", "#!/bin/sh\nexit 3\n", 0755);
  EXPECT_EQ(install(), "ok");
  EXPECT_NE(inode(at.root / "0.3.8"), folder);
  EXPECT_EQ(file_text(at.root / "current/bin/kelvaro"), answers("kelvaro 0.3.8"));
  EXPECT_EQ(at.current(), "0.3.8");
}

TEST(LinuxInstaller, ConcurrentInstallsLeaveOneFolder) {
  const Installed at;
  const auto zip = signed_archive(at.downloads, "0.3.8");
  std::vector<int> fds;
  // Two separate opens, so each thread has its own file offset. Duplicated descriptors would share
  // one.
  for (int i = 0; i < 2; ++i) fds.push_back(::open(zip.c_str(), O_RDONLY | O_CLOEXEC));
  // Two threads and this one, released together so that the three installs really compete.
  std::latch go(3);
  // Sized before the threads start: each writes its own element, so no lock is needed, and the
  // vector must not grow meanwhile.
  std::vector<std::string> results(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      auto installer = at.installer();
      go.arrive_and_wait();
      results[static_cast<std::size_t>(i)] =
          error_of(installer.install(fds[static_cast<std::size_t>(i)], "0.3.8"));
    });
  // And another instance of the program, installing the same archive itself.
  go.arrive_and_wait();
  const auto other = run({::vrk::testing::paths::binary, "--install", zip.string()}, at.home.root());
  // The results may be read, and the descriptors closed, only once both threads have ended.
  for (auto& t : threads) t.join();
  for (int fd : fds) ::close(fd);

  EXPECT_EQ(results, (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(other.code, 0) << other.err;
  EXPECT_TRUE(at.staging().empty());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(at.root)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The exact list rules out a second copy under another name as well as a missing previous
  // version.
  EXPECT_EQ(names, (std::vector<std::string>{".lock", "0.3.7", "0.3.8", "current"}));
  EXPECT_EQ(at.current(), "0.3.8");
  EXPECT_EQ(file_text(at.root / "current/bin/kelvaro"), answers("kelvaro 0.3.8"));
}

// Set-up builds the program's installer; this one is built afterwards, with set-up's journal.
class InstallerAfterSetUp final : public platform::Installer {
 public:
  vrk::base::Result<platform::Preparation> prepare(std::string_view v) override { return inner->prepare(v); }
  vrk::base::Result<void> install(int fd, std::string_view v) override { return inner->install(fd, v); }
  vrk::base::Result<void> restart(std::string_view v) override { return inner->restart(v); }
  // Null until the test fills it after set-up; a call before that would go through a null pointer,
  // so no command may run earlier.
  std::unique_ptr<platform::LinuxInstaller> inner;
};

// Globals, because the exec hook is a plain function and has no object to keep what it saw.
std::string exec_path;
std::vector<std::string> exec_argv;
// Behaves like an exec that fails: it returns -1 with errno set. ENOEXEC is the source of the
// "Exec format error" text expected in the answer.
int refused_exec(const char* path, char* const argv[]) {
  exec_path = path;
  exec_argv.clear();
  // The argument array ends with a null pointer, as exec requires, and the loop relies on that.
  for (char* const* a = argv; *a; ++a) exec_argv.emplace_back(*a);
  errno = ENOEXEC;
  return -1;
}

// The whole update through the command, against the fake update server, with an exec that
// fails: the new version stays current and the program goes on answering and writing.
TEST(LinuxInstaller, AFailedRestartLeavesTheNewVersionCurrentAndTheProgramAnswering) {
  const Installed at;
  vrk::testing::FakeUpdates server;
  const auto zip = signed_archive(at.downloads, "0.3.8");
  const std::string signature = file_text(zip.string() + ".minisig");
  // The reply offers 0.3.8 for this machine's architecture. The signature field carries the whole
  // .minisig file in base64, so it has to be made from the same archive that the server hands out.
  server.answer({{"status", 200},
                 {"json",
                  {{"version", "0.3.8"},
                   {"platforms",
                    {{"linux-" + std::string(platform::update_arch()),
                      {{"url", server.url + "/dl/k.zip"},
                       {"signature", ::vrk::app::base64_encode({reinterpret_cast<const unsigned char*>(signature.data()),
                                                    signature.size()})}}}}}}}});
  // Ties the name in the offered URL, k.zip, to the real signed file on disk.
  server.control("file", {{"name", "k.zip"}, {"path", zip.string()}});

  auto app = testing::headless_app(at.home.data_home() / "kvr");
  UpdateSettings settings;
  settings.base_url = server.url;
  // Lets the client accept the certificate of the local server.
  settings.client.ca_file = server.ca;
  app->manage(std::make_shared<UpdateSettings>(settings));
  auto installer = std::make_shared<InstallerAfterSetUp>();
  // Registered before set-up, while still empty, so that the command finds this wrapper; the
  // installer behind it needs the journal, which is fetched once set-up has run.
  app->manage(std::shared_ptr<platform::Installer>(installer));
  ASSERT_TRUE(setup_app(app).has_value());
  auto options = options_for(at.program);
  options.journal = app->state<JournalState>();
  options.exec = refused_exec;
  installer->inner = std::make_unique<platform::LinuxInstaller>(options);
  // Sends a command the way the window would and blocks until its answer arrives.
  const auto call = [&](const std::string& cmd, Json args) {
    testing::HeadlessCall c;
    EXPECT_TRUE(dispatch_command(program_commands(), app, c.make(cmd, std::move(args))));
    return c.future.get();
  };

  const auto answer = call("update_install", Json::object());
  EXPECT_FALSE(answer.ok);
  // The detail keeps the two facts apart: the install succeeded and the restart did not, so the
  // user only has to start the program again.
  EXPECT_EQ(answer.value, Json({{"kind", "Network"},
                                {"detail",
                                 "mises à jour : la version 0.3.8 est installée mais le redémarrage a échoué "
                                 "(Exec format error) : relancez Kelvaro"}})
                              .dump());
  // The restart goes through `current`, not the old version's own path, which would start 0.3.7
  // again.
  EXPECT_EQ(exec_path, (at.root / "current/bin/kelvaro").string());
  EXPECT_EQ(exec_argv, platform::own_arguments());
  // A failed restart does not switch back.
  EXPECT_EQ(at.current(), "0.3.8");
  EXPECT_TRUE(at.staging().empty());
  EXPECT_EQ(file_text(at.program), answers("kelvaro 0.3.7"));
  // settings.db takes writes again, and the program answers.
  EXPECT_TRUE(call("update_set_channel", {{"channel", "beta"}}).ok);
  const auto checked = call("update_check", Json::object());
  EXPECT_TRUE(checked.ok);
  // Shows that the channel written a moment ago was stored and is read back.
  EXPECT_EQ(Json::parse(checked.value)["channel"], "beta");
  app->shutdown();
}

TEST(InstallCommand, InstallsForThisUserFromTheSignedArchive) {
  const TempHome home;
  const auto dl = home.root() / "dl";
  const auto zip = signed_archive(dl, "0.3.7");
  const auto root = home.root() / ".local/lib/kelvaro";
  const auto launcher = home.root() / ".local/bin/kelvaro";
  const auto entry = home.data_home() / "applications/com.tarnwick.kelvaro.desktop";

  // --version writes nothing anywhere.
  const auto version = run({::vrk::testing::paths::binary, "--version"}, dl);
  EXPECT_EQ(version.code, 0);
  // The program under test reports 0.3.7 itself, the same line that the script in the archive
  // prints.
  EXPECT_EQ(version.out, "kelvaro 0.3.7\n");
  // Must be checked before the install below, which adds the desktop entry here.
  EXPECT_TRUE(fs::is_empty(home.data_home()));

  // Started from outside the layout (the build tree), as the README's line does.
  const std::string copy = ::vrk::testing::paths::binary;
  const auto installed = run({copy, "--install", zip.string()}, dl);
  ASSERT_EQ(installed.code, 0) << installed.err;
  EXPECT_EQ(installed.out, "Kelvaro 0.3.7 installé : " + launcher.string() + "\n");
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.3.7");
  // The launcher points through `current`, so a later change of version does not have to touch it.
  EXPECT_EQ(fs::read_symlink(launcher), root / "current/bin/kelvaro");
  EXPECT_EQ(run({launcher.string(), "--version"}, dl).out, "kelvaro 0.3.7\n");
  const auto text = file_text(entry);
  // The line breaks on both sides match a whole line, so "TryExec=" or a longer path could not
  // satisfy the search.
  EXPECT_NE(text.find("\nExec=" + launcher.string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=" + (root / "current/share/kelvaro.png").string() + "\n"), std::string::npos);
  EXPECT_EQ(text.find("TryExec"), std::string::npos);
  const auto valid = run({"desktop-file-validate", entry.string()}, dl);
  EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
  // The validator can print warnings and still exit 0, so its output has to be empty too.
  EXPECT_EQ(valid.out + valid.err, "");

  // An older version, then the same one again: the user's explicit act.
  const auto older = signed_archive(dl, "0.3.6");
  // Going back to an older version is accepted here, because the archive was named by hand.
  EXPECT_EQ(run({copy, "--install", older.string()}, dl).code, 0);
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.3.6");
  EXPECT_EQ(run({launcher.string(), "--version"}, dl).out, "kelvaro 0.3.6\n");
  auto again = version_items("0.3.6");
  again.push_back({"kelvaro-0.3.6/share/extra.txt", "again"});
  // A separate folder, because the archive has the same file name as the first one for 0.3.6 and
  // would overwrite it.
  const auto same = signed_archive(dl / "again", "0.3.6", again);
  EXPECT_EQ(run({copy, "--install", same.string()}, dl).code, 0);
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.3.6");
  // The same version is extracted again although it is current and starts, unlike an update
  // through the installer, which leaves it in place.
  EXPECT_EQ(file_text(root / "current/share/extra.txt"), "again");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".lock", "0.3.6", "0.3.7", "current"}));
}

TEST(InstallCommand, AnArchiveThatDoesNotVerifyWritesNothing) {
  struct Case {
    const char* what;
    // Runs after signing, so it damages a pair that was valid.
    std::function<void(const fs::path& zip)> spoil;
    // Only the start is compared; what follows can depend on paths or on the verifier's wording.
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {"one byte changed",
       [](const fs::path& zip) {
         auto bytes = file_text(zip);
         // Flips the lowest bit of the middle byte; the size stays the same, so only the contents
         // can give the change away.
         bytes[bytes.size() / 2] ^= 1;
         put_file(zip, bytes);
       },
       "mises à jour : l'archive ne correspond pas à sa signature (la signature ne correspond pas au fichier "
       "téléchargé)"},
      {"no signature", [](const fs::path& zip) { fs::remove(zip.string() + ".minisig"); },
       "mises à jour : signature "},
      {"a signature of another archive",
       [](const fs::path& zip) {
         // Made with the same key and valid for its own archive, so it must fail because it
         // belongs to another file.
         const auto other = signed_archive(zip.parent_path() / "other", "0.3.8");
         fs::copy_file(other.string() + ".minisig", zip.string() + ".minisig",
                       fs::copy_options::overwrite_existing);
       },
       "mises à jour : l'archive ne correspond pas à sa signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempHome home;
    const auto zip = signed_archive(home.root() / "dl", "0.3.7");
    c.spoil(zip);
    const auto ran = run({::vrk::testing::paths::binary, "--install", zip.string()}, home.root() / "dl");
    EXPECT_EQ(ran.code, 1);
    EXPECT_TRUE(ran.err.starts_with(c.expected_start)) << ran.err;
    EXPECT_TRUE(ran.out.empty());
    // Not even empty folders may appear, which means that the signature is checked before anything
    // is created.
    EXPECT_FALSE(fs::exists(home.root() / ".local/lib"));
    EXPECT_FALSE(fs::exists(home.root() / ".local/bin"));
    EXPECT_TRUE(fs::is_empty(home.data_home()));
  }
  // Installing takes no other option.
  const TempHome home;
  // Exit code 2 marks a wrong command line, while a failed install gives 1. No x.zip is created,
  // so the refusal comes from the arguments alone.
  for (std::vector<std::string> args :
       {std::vector<std::string>{::vrk::testing::paths::binary, "--install"},
        {::vrk::testing::paths::binary, "--install", "x.zip", "--serve", "0"},
        {::vrk::testing::paths::binary, "--data-dir", "d", "--install", "x.zip"}})
    EXPECT_EQ(run(args, home.root()).code, 2);
}

TEST(InstallCommand, TheDesktopEntryNamesTheLauncherWhateverItsPath) {
  const TempHome home;
  struct Case {
    std::string launcher;
    std::string exec;
  };
  // Spaces, quotes, "$" and "\" force quoting. Inside the quotes "$" takes a backslash, and the
  // file format doubles each backslash once more: a$b becomes a\\$b, and a\b becomes a\\\\b. A
  // percent sign is doubled because it starts a field code, and needs no quotes.
  const std::vector<Case> cases = {
      {"/home/anne/.local/bin/kelvaro", "Exec=/home/anne/.local/bin/kelvaro"},
      {"/home/anne marie/.local/bin/kelvaro", "Exec=\"/home/anne marie/.local/bin/kelvaro\""},
      {"/home/a$b/.local/bin/kelvaro", "Exec=\"/home/a\\\\$b/.local/bin/kelvaro\""},
      {"/home/100%/.local/bin/kelvaro", "Exec=/home/100%%/.local/bin/kelvaro"},
      {"/home/l'été/.local/bin/kelvaro", "Exec=\"/home/l'été/.local/bin/kelvaro\""},
      {"/home/a\\b/.local/bin/kelvaro", "Exec=\"/home/a\\\\\\\\b/.local/bin/kelvaro\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launcher);
    auto entry = platform::desktop_entry(entry_template, c.launcher,
                                         "/home/x y/.local/lib/kelvaro/current/share/kelvaro.png");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_NE(entry->find("\n" + c.exec + "\n"), std::string::npos) << *entry;
    const auto file = home.root() / "com.tarnwick.kelvaro.desktop";
    put_file(file, *entry);
    // An independent check that the escaping is valid for the desktop entry format, beyond
    // matching the expected text.
    const auto valid = run({"desktop-file-validate", file.string()}, home.root());
    EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
  }
  // Lines of other groups and the template's order stay; missing keys are added.
  auto entry = platform::desktop_entry(
      "[Desktop Entry]\nName=Kelvaro\nType=Application\n\n[Desktop Action x]\nExec=other\n", "/l", "/i.png");
  ASSERT_TRUE(entry);
  // Added keys go at the end of the first group, after its blank line and right before the next
  // header. The Exec of the action group keeps its value.
  EXPECT_EQ(*entry,
            "[Desktop Entry]\nName=Kelvaro\nType=Application\n\nExec=/l\nIcon=/i.png\n[Desktop Action "
            "x]\nExec=other\n");
  // Without a [Desktop Entry] header there is no group to put the keys in.
  EXPECT_FALSE(platform::desktop_entry("Name=Kelvaro\n", "/l", "/i.png"));
  // A line break in the path would split the Exec line in two, so it is refused.
  EXPECT_FALSE(platform::desktop_entry(entry_template, "/home/a\nb/kelvaro", "/i.png"));
}

}  // namespace
}  // namespace vrk::app
