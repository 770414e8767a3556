// Installing an update against the fake update server over real HTTPS: the bulk-run
// interlock, the download, signatures made by the minisign program, and an installer double.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "current.hpp"
#include "memory_shop.hpp"
#include "plans/bulk_apply.hpp"
#include "platform/installer.hpp"
#include "platform/minisign.hpp"
#include "profiles/portable.hpp"
#include "run_command.hpp"
#include "setup.hpp"
#include "test_support.hpp"
#include "updates/check.hpp"
#include "updates/install.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/testing/fake_updates.hpp"
#include "vrk/testing/paths.hpp"

extern char** environ;

namespace vrk::app {
namespace {

using testing::Answer;
using testing::HeadlessCall;
using vrk::testing::FakeUpdates;

// The tests below expect signatures made with this key to be accepted, so the program under test
// must have the matching public key built in.
const std::string update_test_key =
    std::string(::vrk::testing::paths::source_dir) + "/testing/fakeupdates/keys/test.key";

// Runs a program (found on PATH) with stdin, stdout and stderr on /dev/null; its exit code.
int run(std::vector<std::string> args) {
  return testing::run_command(std::move(args)).code;
}

// Opened in binary mode and read by streambuf iterators, so no byte is skipped or converted. A
// file that cannot be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void put_bytes(const std::filesystem::path& p, std::string_view bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next line runs. Earlier content is replaced, even when it was longer.
  std::ofstream(p, std::ios::binary) << bytes;
}
std::string base64_of(std::string_view s) {
  return ::vrk::app::base64_encode(std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
}

// A signature file made by minisign for `file`; legacy with `-l`.
std::string signed_by(const std::filesystem::path& key, const std::filesystem::path& file, bool legacy = false) {
  // The signature lands beside the file, and a second call for the same file overwrites it. That
  // is why the text is returned and not the path.
  const auto sig = file.string() + ".minisig";
  // The text after -t becomes the signed comment, and a later case searches for exactly "kelvaro
  // 0.3.8" in it.
  std::vector<std::string> args = {"minisign", "-S", "-s", key.string(), "-m", file.string(), "-x", sig,
                                   "-t", "kelvaro 0.3.8"};
  if (legacy) args.push_back("-l");
  EXPECT_EQ(run(args), 0) << "minisign -S";
  return file_bytes(sig);
}

// The signature file with its signature line decoded, changed by `edit`, encoded again.
std::string with_signature_line(const std::string& sig_file, const std::function<void(std::string&)>& edit) {
  // A minisign file has four lines: a free comment, the signature, the signed comment and the
  // global signature. The slice runs from the first line feed to the second, so only the second
  // line is decoded.
  const auto start = sig_file.find('\n') + 1;
  const auto end = sig_file.find('\n', start);
  // Decoded, the line holds two letters for the algorithm, eight bytes of key id, then the
  // signature itself. The edits rely on these offsets. The input must be a real signature file, as
  // the decoded value is used unchecked.
  auto line = *base64_decode(sig_file.substr(start, end - start));
  edit(line);
  // The rest of the file, from the line feed on, is kept as it was, so the signed comment and the
  // global signature still belong to the unedited line.
  return sig_file.substr(0, start) + base64_of(line) + sig_file.substr(end);
}

// The installer's double: records what reaches it, can hold an installation until released,
// and counts how many calls are inside it at once.
class InstallerDouble final : public platform::Installer {
 public:
  vrk::base::Result<platform::Preparation> prepare(std::string_view) override {
    std::lock_guard lock(m_);
    // Counted before the refusal, so refused calls count as well.
    ++prepared;
    // exchange reads and clears the flag in one step, so exactly one call is refused even when two
    // arrive together.
    if (refuse_next_prepare.exchange(false)) {
      return vrk::base::fail(vrk::base::AppError::network("mises à jour : refusé ici"));
    }
    // True tells the command that the version is already in place, so it goes on to the restart
    // with no download.
    return platform::Preparation{already_installed};
  }
  vrk::base::Result<void> install(int fd, std::string_view version) override {
    // Lives until the function returns, so an installation held further down still counts as
    // inside.
    const Inside in(*this);
    struct stat st{};
    fstat(fd, &st);
    char link[4096] = {};
    // The descriptor's link in /proc tells where the file lies even when it has no name in the
    // folder. readlink writes no terminating zero, hence the zeroed buffer and the byte kept back.
    readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    std::string bytes;
    char buf[65536];
    for (off_t at = 0;;) {
      // pread takes its own offset, so reading starts at byte 0 wherever the file position stands,
      // and the position is left alone.
      const ssize_t n = pread(fd, buf, sizeof buf, at);
      if (n <= 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    std::unique_lock lock(m_);
    // The mask drops the file type from the mode and keeps the permission and special bits.
    installs.push_back({std::string(version), std::move(bytes), link, st.st_nlink, st.st_mode & 07777});
    // Wakes wait_installs before this call starts to wait, so a test can see the record while the
    // installation is still held.
    cv_.notify_all();
    // Waiting gives up the lock, which lets release() and further calls in. With `hold` false it
    // returns at once.
    cv_.wait(lock, [&] { return !hold; });
    return {};
  }
  vrk::base::Result<void> restart(std::string_view version) override {
    const Inside in(*this);
    // Sleeps before taking the lock. The delay widens the time in which a bulk run could overlap
    // the restart.
    if (slow) std::this_thread::sleep_for(std::chrono::microseconds(300));
    std::lock_guard lock(m_);
    restarts.emplace_back(version);
    return {};
  }

  // Waits (a minute at most) until `n` installations have reached the double.
  bool wait_installs(std::size_t n) {
    std::unique_lock lock(m_);
    // Gives false after the minute, so a test fails instead of hanging.
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return installs.size() >= n; });
  }
  void release() {
    std::lock_guard lock(m_);
    // Changed under the lock so that a waiter between its test of `hold` and its sleep cannot miss
    // the wake-up. `hold` stays false, so later installations pass straight through.
    hold = false;
    cv_.notify_all();
  }

  struct Install {
    std::string version, bytes, link;
    nlink_t links = 0;
    mode_t mode = 0;
  };
  // Guards the records, `prepared` and `hold`. The condition variable serves both directions:
  // tests wait for an arrival, installations wait for the release. Tests set the switches and read
  // the records directly only while no command is changing them.
  std::mutex m_;
  std::condition_variable cv_;
  bool hold = false;
  bool slow = false;
  bool already_installed = false;
  std::atomic<bool> refuse_next_prepare{false};
  int prepared = 0;
  std::vector<Install> installs;
  std::vector<std::string> restarts;
  // Both install() and restart() count, so most_inside above 1 means that two of these calls
  // overlapped, in whatever mix.
  std::atomic<int> inside{0}, most_inside{0};
  // Called on entry and on the way out, so a bulk run seen at either moment counts.
  std::function<void()> watch;

 private:
  // Counts one call for as long as it lives, and calls `watch` at both ends while the count
  // includes it.
  struct Inside {
    explicit Inside(InstallerDouble& d) : d(d) {
      const int now = ++d.inside;
      int seen = d.most_inside.load();
      // Raises the maximum without a lock. A failed exchange reloads `seen`: with now = 2 and seen
      // = 1 it stores 2, but if another thread has stored 2 meanwhile, seen becomes 2 and the loop
      // ends.
      while (now > seen && !d.most_inside.compare_exchange_weak(seen, now)) {
      }
      if (d.watch) d.watch();
    }
    ~Inside() {
      // Before the decrement, so this moment still belongs to the counted call.
      if (d.watch) d.watch();
      --d.inside;
    }
    InstallerDouble& d;
  };
};

// What the data folder holds, names and sizes.
std::set<std::string> data_listing(const std::filesystem::path& dir) {
  // A set makes the comparison independent of the order in which the folder is read. The size is
  // part of each entry, so a file that grew or shrank shows up as well as a new one.
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    out.insert(e.path().string() + (e.is_regular_file() ? " " + std::to_string(e.file_size()) : ""));
  return out;
}

// Runs the update_install command in a headless application with the fake server, a recording
// installer and, when a test asks for it, an open shop on a fake connector. offer() sets what the
// check finds and call() runs the command. The double then shows what reached the installer, and
// the connector shows whether a bulk run got through during an installation.
class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = testing::headless_app(data_dir);
    UpdateSettings s;
    s.base_url = server.url;
    s.client.ca_file = server.ca;
    app->manage(std::make_shared<UpdateSettings>(s));
    // Registered under the interface type and before setup_app. An application without one gets
    // the program's own installer, as linux_app shows in the first test.
    app->manage(std::shared_ptr<platform::Installer>(installer));
    ASSERT_TRUE(setup_app(app).has_value());
    files = home.root() / "files";
    std::filesystem::create_directories(files);
    package = std::string(3000, '\0');
    // The pattern repeats only every 251 bytes, so a lost, doubled or shifted block of the
    // download would change the content. The length of 3000 is what the size limits in the
    // download cases refer to.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 % 251);
    put_bytes(files / "k.zip", package);
  }
  void TearDown() override { app->shutdown(); }

  // A reference to the managed object itself, so a test's change applies to the next command
  // without a restart.
  UpdateSettings& settings() { return *app->state<UpdateSettings>(); }
  // The flags that the two commands use to keep clear of each other: `busy` for a bulk run,
  // `installing` as a count of installations.
  BulkFlags& flags() { return *app->state<BulkFlags>(); }

  // A shop open on the in-memory connector, its cache holding products 1 to 3.
  void open_shop() {
    shop = testing::memory_shop(home.root() / "cache.db", connector);
    ASSERT_TRUE(shop);
    std::vector<vrk::records::ProductRow> rows(1);
    rows[0].id = 1;
    rows[0].reference = "R1";
    rows[0].name = "Produit 1";
    rows[0].price = *vrk::base::Decimal::parse("10");
    // Matches the plan made by store_plan, which takes the quantity of product 1 from 3 to 5.
    rows[0].quantity = 3;
    rows[0].category_id = 2;
    rows[0].category_ids = {2};
    ASSERT_TRUE(vrk::store::upsert_products_tx(shop->catalog_cache->cache, rows));
    // Stands in for the shop's bulk call: it answers ok for each row, and counts a run that
    // arrives while an installation or restart is inside the double.
    connector->bulk = [this](const vrk::records::BulkRequest& r) {
      if (installer->inside.load() != 0) ++runs_under_install;
      vrk::records::BulkResponse a;
      for (const auto& row : r.rows) a.results.push_back({row.id, vrk::records::RowStatus::ok, std::nullopt, std::nullopt});
      return vrk::base::Result<vrk::records::BulkResponse>(a);
    };
    // Made the current shop last, once its cache is filled.
    app->state<Current>()->set(shop);
  }
  std::uint64_t store_plan() {
    // The returned id is what bulk_apply takes as planId, and what waiting_id() gives while the
    // plan has not been run.
    return shop->plan_slot.put(StoredPlan{0, "stock", "Stock = 5", "", std::nullopt, {{1, "quantity", "3", "5"}}});
  }

  // The offer of 0.3.8 with `signature` (the signature file's text) for /dl/k.zip.
  void offer(const std::string& signature, const std::string& url_name = "k.zip") {
    server.answer({{"status", 200},
                   {"json",
                    {{"version", "0.3.8"},
                     {"platforms",
                      {{"linux-" + std::string(platform::update_arch()),
                        {{"url", server.url + "/dl/" + url_name}, {"signature", base64_of(signature)}}}}}}}});
    // The fake is given the path and reads the file when it is asked for, so a test can still
    // change the bytes after the offer. k.zip is registered whatever url_name says.
    server.control("file", {{"name", "k.zip"}, {"path", (files / "k.zip").string()}});
  }

  Answer call(const std::string& cmd, Json args = Json::object()) {
    HeadlessCall c;
    EXPECT_TRUE(dispatch_command(program_commands(), app, c.make(cmd, std::move(args))));
    return c.future.get();
  }
  static std::string error_of(const Answer& a) {
    // Success and failure both become one line, "ok null" or "Kind: detail", so a single
    // comparison covers either outcome.
    if (a.ok) return "ok " + a.value;
    const auto j = Json::parse(a.value);
    return j["kind"].get<std::string>() + ": " + j["detail"].get<std::string>();
  }

  FakeUpdates server;
  testing::TempHome home;
  // Initialised from `home`, so it has to be declared after it.
  std::filesystem::path data_dir = home.data_home() / "kvr";
  std::filesystem::path files;
  std::string package;
  std::shared_ptr<InstallerDouble> installer = std::make_shared<InstallerDouble>();
  std::shared_ptr<vrk::shop::FakeConnector> connector = std::make_shared<vrk::shop::FakeConnector>();
  std::shared_ptr<ShopSession> shop;
  std::atomic<int> runs_under_install{0};
  // Declared last and so released first, before the server, the installer and the shop it works
  // with.
  AppHandle app;
};

TEST_F(UpdateInstallTest, TheBulkRunTheOpenShopAndTheOffer) {
  // No shop open: straight to the check, which finds nothing on offer.
  EXPECT_EQ(error_of(call("update_install")), "Validation: aucune mise à jour à installer");
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/v1/updates/linux/" + std::string(platform::update_arch()) +
                                                        "/0.3.7?channel=stable"}));
  // A busy run on the open shop: refused before anything is asked.
  open_shop();
  server.control("clear", Json::object());
  // Set by hand in place of a real run. The log was cleared just before, so an empty log proves
  // that the refusal comes ahead of the check.
  flags().busy = true;
  EXPECT_EQ(error_of(call("update_install")),
            "Validation: une opération en masse est en cours : la mise à jour attendra sa fin");
  EXPECT_TRUE(server.log().empty());
  flags().busy = false;
  EXPECT_EQ(error_of(call("update_install")), "Validation: aucune mise à jour à installer");
  EXPECT_EQ(server.log().size(), 1u);
  // No offer was found so far, so the installer has not been consulted at all.
  EXPECT_EQ(installer->prepared, 0);
  // Refused and empty calls must give back their count, or later bulk runs would be held back.
  EXPECT_EQ(flags().installing, 0u);

  // The Linux installer of the program itself, run from the build tree: after the check,
  // before any download.
  offer(signed_by(update_test_key, files / "k.zip"));
  // A second application with a data folder of its own and no double, so the command meets the
  // real installer.
  const auto linux_app = testing::headless_app(home.data_home() / "kvr-linux");
  UpdateSettings s = settings();
  linux_app->manage(std::make_shared<UpdateSettings>(s));
  ASSERT_TRUE(setup_app(linux_app).has_value());
  server.control("clear", Json::object());
  HeadlessCall c;
  ASSERT_TRUE(dispatch_command(program_commands(), linux_app, c.make("update_install", Json::object())));
  // The message names the running executable, here the test binary, which is no installed copy.
  EXPECT_EQ(error_of(c.future.get()), "Network: mises à jour : installation non gérée ici (" +
                                          platform::self_exe()->string() +
                                          ") : mettez Kelvaro à jour comme vous l'avez installé");
  // TearDown shuts down only `app`, so this one is ended here.
  linux_app->shutdown();
  EXPECT_EQ(server.log().size(), 1u);  // the check alone
}

// What the window's tests use: the settings from the environment, and the command started
// as the page's button starts it, its answer on stderr.
TEST_F(UpdateInstallTest, TheStartHookCallsTheCommand) {
  ::setenv("KVR_UPDATE_INSTALL_AT_START", "1", 1);
  // The environment is read at each call, as the opposite result after unsetenv shows.
  EXPECT_TRUE(build_update_settings().install_at_start);
  ::unsetenv("KVR_UPDATE_INSTALL_AT_START");
  EXPECT_FALSE(build_update_settings().install_at_start);

  offer(signed_by(update_test_key, files / "k.zip"));
  server.control("clear", Json::object());
  install_at_start(app);
  // Without the setting the hook does nothing, not even a check.
  EXPECT_TRUE(server.log().empty());

  settings().install_at_start = true;
  ::testing::internal::CaptureStderr();
  install_at_start(app);
  // Shutting down gives up requests in flight, so the test first waits until the package has
  // reached the installer.
  ASSERT_TRUE(installer->wait_installs(1));
  app->shutdown();  // the task has downloaded: only its answer is waited for
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "update_install : {\"ok\":null}\n");
  EXPECT_EQ(installer->restarts, (std::vector<std::string>{"0.3.8"}));
}

TEST_F(UpdateInstallTest, SignaturesMadeByMinisign) {
  const auto other_key = home.root() / "other.key";
  // -W makes a key without a password. run() gives the program no terminal, so it could not ask
  // for one.
  ASSERT_EQ(run({"minisign", "-G", "-W", "-p", (home.root() / "other.pub").string(), "-s", other_key.string()}), 0);
  const auto ours = *platform::read_minisign_key(builtin_update_key());
  // All three are made while k.zip still holds the original package, so each belongs to those
  // bytes whatever is served later.
  const std::string prehashed = signed_by(update_test_key, files / "k.zip");
  const std::string legacy = signed_by(update_test_key, files / "k.zip", true);
  const std::string foreign = signed_by(other_key, files / "k.zip");
  std::string crlf;
  for (char ch : prehashed) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  std::string altered = package;
  // One flipped bit in the middle leaves the size unchanged, so only the signature can tell the
  // difference.
  altered[1500] ^= 1;

  struct Case {
    std::string name, signature;
    std::string served;  // the bytes /dl/k.zip answers
    std::string error;   // empty: installed
  };
  const std::string refused = "Network: mises à jour : ";
  // In the case with our key id, the eight id bytes are copied over the foreign ones, so the id
  // check passes and the signature itself has to fail. Turning "ED" into "Ed" claims a signature
  // of the file where there is one of its hash. The 13 is the length of "kelvaro 0.3.8". The text
  // for another key stops before the identifier, which changes with each generated key.
  const std::vector<Case> cases = {
      {"prehashed", prehashed, package, ""},
      {"legacy", legacy, package, ""},
      {"CRLF line ends, no last line feed", crlf.substr(0, crlf.size() - 2), package, ""},
      {"altered file", prehashed, altered, refused + "la signature ne correspond pas au fichier téléchargé"},
      {"altered file, legacy", legacy, altered,
       refused + "la signature ne correspond pas au fichier téléchargé"},
      {"another key", foreign, package, refused + "la signature vient d'une autre clé (identifiant "},
      {"another key with our key id",
       with_signature_line(foreign, [&](std::string& l) { std::memcpy(l.data() + 2, ours.id.data(), 8); }),
       package, refused + "la signature ne correspond pas au fichier téléchargé"},
      {"ED relabelled Ed", with_signature_line(prehashed, [](std::string& l) { l[1] = 'd'; }), package,
       refused + "la signature ne correspond pas au fichier téléchargé"},
      {"altered trusted comment",
       prehashed.substr(0, prehashed.find("kelvaro 0.3.8")) + "kelvaro 0.3.9" +
           prehashed.substr(prehashed.find("kelvaro 0.3.8") + 13),
       package, refused + "le commentaire signé ne correspond pas à la signature globale"},
      {"cut signature", prehashed.substr(0, prehashed.size() / 2), package,
       refused + "la signature n'est pas un fichier de signature minisign"},
      {"a fifth line", prehashed + "x\n", package,
       refused + "la signature n'est pas un fichier de signature minisign"},
      {"no untrusted comment", "comment" + prehashed.substr(prehashed.find(':')), package,
       refused + "la signature n'a pas de ligne de commentaire non signé"},
  };
  // Compared after each case: an installation, like a refusal, leaves no file behind in the data
  // folder.
  const auto before = data_listing(data_dir);
  for (const auto& c : cases) {
    installer->installs.clear();
    installer->restarts.clear();
    offer(c.signature);
    put_bytes(files / "k.zip", c.served);
    const std::string got = error_of(call("update_install"));
    // Put back before the assertions, so that a failing one cannot leave the altered bytes for the
    // next use.
    put_bytes(files / "k.zip", package);
    if (c.error.empty()) {
      EXPECT_EQ(got, "ok null") << c.name;
      ASSERT_EQ(installer->installs.size(), 1u) << c.name;
      const auto& in = installer->installs[0];
      EXPECT_EQ(in.version, "0.3.8");
      // Compared inside EXPECT_TRUE so that a failure prints the size and not 3000 raw bytes.
      EXPECT_TRUE(in.bytes == package) << c.name << ": " << in.bytes.size() << " bytes";
      // A nameless file of the user's data folder, for the user alone.
      EXPECT_EQ(in.links, 0u) << in.link;
      EXPECT_TRUE(in.link.starts_with(data_dir.string() + "/")) << in.link;
      EXPECT_EQ(in.mode, 0600u) << c.name;
      EXPECT_EQ(installer->restarts, (std::vector<std::string>{"0.3.8"})) << c.name;
    } else {
      EXPECT_TRUE(got.starts_with(c.error)) << c.name << ": " << got;
      EXPECT_TRUE(installer->installs.empty()) << c.name;
      EXPECT_TRUE(installer->restarts.empty()) << c.name;
    }
    EXPECT_EQ(data_listing(data_dir), before) << c.name;
  }
  // Each call downloads afresh.
  std::size_t downloads = 0;
  // Adds 1 for each request of the package. The total equals the number of cases, so refused
  // signatures cost a download too.
  for (const auto& t : server.targets()) downloads += t == "/dl/k.zip";
  EXPECT_EQ(downloads, cases.size());
  const auto entry = server.log().back();
  EXPECT_EQ(FakeUpdates::header(entry, "Accept"), "application/octet-stream");
}

TEST_F(UpdateInstallTest, BrokenDownloadsChangeNothing) {
  const std::string signature = signed_by(update_test_key, files / "k.zip");
  const auto https = [&](const std::string& name) { return server.url + "/dl/" + name; };
  // r0 -> k.zip, r1 -> r0, …: r4 is five redirects away, r5 six.
  for (int i = 0; i < 6; ++i)
    server.control("file", {{"name", "r" + std::to_string(i)},
                            {"mode", "redirect"},
                            {"location", i == 0 ? https("k.zip") : https("r" + std::to_string(i - 1))}});
  // Leads to the same good file on the same port, so only the change from https to http can
  // explain the failure.
  server.control("file", {{"name", "plain"}, {"mode", "redirect"},
                          {"location", "http://127.0.0.1:" + std::to_string(server.port) + "/dl/k.zip"}});
  server.control("file", {{"name", "cut"}, {"mode", "cut"}, {"path", (files / "k.zip").string()}});
  server.control("file", {{"name", "stall"}, {"mode", "stall"}, {"path", (files / "k.zip").string()}});

  struct Case {
    std::string name, url_name;
    std::size_t cap;
    std::string error;  // its start; empty: installed
  };
  const std::string refused = "Network: mises à jour : ";
  // The signature is right in each case, so a failure can come only from the download. The limit
  // includes its own value: the 3000-byte package fails at 2999 and passes at 3000. absent.zip is
  // never registered, hence the 404.
  const std::vector<Case> cases = {
      {"404", "absent.zip", 1 << 20, refused + "le serveur de téléchargement a répondu 404"},
      {"cut body", "cut", 1 << 20, refused + "le téléchargement a échoué ("},
      {"stall", "stall", 1 << 20, refused + "le téléchargement ne progresse plus (no data for 1 s)"},
      {"redirect to http", "plain", 1 << 20, refused + "le téléchargement a échoué ("},
      {"six redirects", "r5", 1 << 20, refused + "le téléchargement a échoué ("},
      {"over the cap", "k.zip", 2999,
       refused + "le téléchargement a échoué (response body larger than 2999 bytes)"},
      {"five redirects", "r4", 1 << 20, ""},
      {"exactly the cap", "k.zip", 3000, ""},
  };
  const auto before = data_listing(data_dir);
  for (const auto& c : cases) {
    installer->installs.clear();
    settings().client.download_max = c.cap;
    // Short only where the server really stalls: a busy machine can pause a good download.
    settings().client.stall_timeout =
        c.url_name == "stall" ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(60'000);
    offer(signature, c.url_name);
    const std::string got = error_of(call("update_install"));
    if (c.error.empty()) {
      EXPECT_EQ(got, "ok null") << c.name;
      EXPECT_EQ(installer->installs.size(), 1u) << c.name;
    } else {
      EXPECT_TRUE(got.starts_with(c.error)) << c.name << ": " << got;
      EXPECT_TRUE(installer->installs.empty()) << c.name;
    }
    EXPECT_EQ(data_listing(data_dir), before) << c.name;
    // A failed download must give its count back, otherwise bulk runs would be refused from then
    // on.
    EXPECT_EQ(flags().installing, 0u) << c.name;
  }
}

TEST_F(UpdateInstallTest, AnInstallationHoldsBulkRunsBack) {
  open_shop();
  offer(signed_by(update_test_key, files / "k.zip"));
  // Set before the first call, so that installation stops inside the double until release().
  installer->hold = true;
  HeadlessCall first, second;
  // The dispatch returns while the command is still running, which lets this thread go on and
  // start the second one.
  ASSERT_TRUE(dispatch_command(program_commands(), app, first.make("update_install", Json::object())));
  ASSERT_TRUE(installer->wait_installs(1));
  // The second call gets past its download, then waits for the first.
  ASSERT_TRUE(dispatch_command(program_commands(), app, second.make("update_install", Json::object())));
  // Two requests for the package mean that the second command has passed its check and reached its
  // download while the first is held.
  ASSERT_TRUE(server.wait_for([](const FakeUpdates& s) {
    const auto t = s.targets();
    return std::count(t.begin(), t.end(), "/dl/k.zip") == 2;
  }));

  const auto plan = store_plan();
  const auto refusal = "Validation: une mise à jour est en cours d'installation : l'opération en masse attendra le "
                       "redémarrage";
  EXPECT_EQ(error_of(call("bulk_apply", {{"planId", plan}})), refusal);
  // The refusal does not use up the plan, so the same id can be run later, as it is at the end.
  EXPECT_EQ(shop->plan_slot.waiting_id(), plan);
  // A third call fails on its own; the held installation still holds runs back.
  installer->refuse_next_prepare = true;
  EXPECT_EQ(error_of(call("update_install")), "Network: mises à jour : refusé ici");
  // `installing` is a count and not a flag: the failed call takes away only its own share, and the
  // held installation keeps bulk runs out.
  EXPECT_EQ(error_of(call("bulk_apply", {{"planId", plan}})), refusal);
  EXPECT_EQ(shop->plan_slot.waiting_id(), plan);

  installer->release();
  EXPECT_EQ(error_of(first.future.get()), "ok null");
  EXPECT_EQ(error_of(second.future.get()), "ok null");
  EXPECT_EQ(installer->installs.size(), 2u);
  // Both calls went through the installer, yet one after the other.
  EXPECT_EQ(installer->most_inside, 1);
  EXPECT_EQ(flags().installing, 0u);
  // With the count back at 0, the plan refused twice now runs and reports its one row as ok.
  const auto run = call("bulk_apply", {{"planId", plan}});
  ASSERT_TRUE(run.ok) << run.value;
  EXPECT_EQ(Json::parse(run.value)["report"]["ok"], 1);
  EXPECT_EQ(runs_under_install, 0);
}

TEST_F(UpdateInstallTest, StartedTogetherNoRunStartsDuringAnInstall) {
  // Each round makes a fresh HTTPS check against the fake, so a few hundred rounds cost
  // seconds; they still cross the two orders of the counters many times.
  constexpr int kRounds = 250;
  open_shop();
  offer(signed_by(update_test_key, files / "k.zip"));
  // Already in place: each installation goes from the check straight to the slowed restart.
  installer->already_installed = true;
  installer->slow = true;
  // Atomic because `watch` runs on the threads that carry out the commands.
  std::atomic<int> busy_under_install{0};
  installer->watch = [&] {
    if (flags().busy.load()) ++busy_under_install;
  };
  int runs = 0, installs = 0;
  for (int i = 0; i < kRounds; ++i) {
    // A new plan each round gives an id of its own, so the check on waiting_id() speaks of this
    // round.
    const auto plan = store_plan();
    HeadlessCall bulk, update;
    // Each thread counts down and then waits for the other, so the two dispatches start as close
    // together as possible.
    std::latch go(2);
    std::thread a([&] {
      go.arrive_and_wait();
      dispatch_command(program_commands(), app, bulk.make("bulk_apply", {{"planId", plan}}));
    });
    std::thread b([&] {
      go.arrive_and_wait();
      dispatch_command(program_commands(), app, update.make("update_install", Json::object()));
    });
    a.join();
    b.join();
    // The joins only end the dispatching threads. Waiting for both answers here keeps one round's
    // commands from running into the next.
    const auto ran = bulk.future.get();
    const auto updated = update.future.get();
    runs += ran.ok;
    installs += updated.ok;
    // Of the two, one may be refused, never with another reason.
    if (!ran.ok) {
      // Both may succeed when one ends before the other begins, and each result is checked alone.
      // A refusal must give the interlock's own text, and a refused plan must still be waiting.
      ASSERT_EQ(Json::parse(ran.value)["detail"], installing_text) << i;
      ASSERT_EQ(shop->plan_slot.waiting_id(), plan) << i;
    }
    if (!updated.ok) {
      ASSERT_EQ(Json::parse(updated.value)["detail"], install_bulk_busy_text) << i;
    }
  }
  // The overlap is looked for from both sides: here by the connector while a run is under way,
  // below by the installer as it is entered and left.
  EXPECT_EQ(runs_under_install, 0);
  EXPECT_EQ(busy_under_install, 0);
  EXPECT_EQ(flags().installing, 0u);
  // Guards against a test that passes because each command was refused. How many of each kind went
  // through depends on timing, so the counts are printed and not compared.
  EXPECT_GT(runs + installs, 0);
  std::cout << runs << " runs and " << installs << " installations went through\n";
}

}  // namespace
}  // namespace vrk::app
