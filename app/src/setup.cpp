#include "setup.hpp"

#include <cstdio>
#include <vector>

#include "activity.hpp"
#include "commands/updates.hpp"
#include "current.hpp"
#include "journal_state.hpp"
#include "plans/bulk_apply.hpp"
#include "plans/plan.hpp"
#include "platform/error_reports.hpp"
#include "platform/file_lock.hpp"
#include "platform/installer.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {

namespace fs = std::filesystem;

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

namespace {

bool exists_followed(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

bool is_settings_group(const fs::path& name) {
  return name == "settings.db" || name == "settings.db-wal" || name == "settings.db-shm";
}

class TreeCopy {
public:
  std::error_code run(const fs::path& from, const fs::path& to) {
    std::vector<fs::path> deferred;
    if (auto ec = copy_dir(from, to, &deferred)) return undo(ec);
    // settings.db itself comes last of its group: its presence means the copy is whole.
    std::stable_sort(deferred.begin(), deferred.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename() != "settings.db" && b.filename() == "settings.db"; });
    for (const auto& src : deferred)
      if (auto ec = copy_file(src, to / src.filename())) return undo(ec);
    return {};
  }

private:
  std::error_code copy_dir(const fs::path& from, const fs::path& to, std::vector<fs::path>* deferred) {
    std::error_code ec;
    if (!fs::is_directory(to, ec)) {
      if (!fs::create_directories(to, ec) && ec) return ec;
      created_dirs_.push_back(to);
    }
    fs::directory_iterator it(from, ec), end;
    if (ec) return ec;
    for (; it != end; it.increment(ec)) {
      if (ec) return ec;
      const fs::path dest = to / it->path().filename();
      const bool is_dir = it->is_directory(ec) && !it->is_symlink(ec);
      if (ec) return ec;
      if (is_dir) {
        if (auto e = copy_dir(it->path(), dest, nullptr)) return e;
      } else if (deferred && is_settings_group(it->path().filename())) {
        deferred->push_back(it->path());
      } else if (auto e = copy_file(it->path(), dest)) {
        return e;
      }
    }
    return ec;
  }

  std::error_code copy_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::path tmp = to.parent_path() / ("." + to.filename().string() + ".migration");
    const bool existed = exists_followed(to);
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(tmp, to, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
      return ec;
    }
    if (!existed) created_files_.push_back(to);
    return {};
  }

  std::error_code undo(std::error_code ec) {
    std::error_code ignored;
    for (auto it = created_files_.rbegin(); it != created_files_.rend(); ++it) fs::remove(*it, ignored);
    for (auto it = created_dirs_.rbegin(); it != created_dirs_.rend(); ++it) fs::remove(*it, ignored);
    return ec;
  }

  std::vector<fs::path> created_files_;
  std::vector<fs::path> created_dirs_;
};

}  // namespace

std::error_code copy_dir_recursive(const fs::path& from, const fs::path& to) { return TreeCopy().run(from, to); }

void migrate_legacy_data_dir(const fs::path& data_dir) {
  if (!data_dir.has_parent_path() || data_dir.parent_path() == data_dir) return;
  const fs::path legacy = data_dir.parent_path() / "com.tarnwick.vrkbridge";
  if (exists_followed(data_dir / "settings.db") || exists_followed(data_dir / "profiles.json")) return;
  std::error_code ec;
  if (!fs::is_directory(legacy, ec)) return;
  if (legacy.lexically_normal() == data_dir.lexically_normal()) return;
  if (auto err = copy_dir_recursive(legacy, data_dir)) {
    const std::string line =
        "migration des données de " + legacy.string() + " impossible : " + os_error_text(err) + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

namespace {
// The lock, as the App keeps it.
struct DataDirLock {
  std::unique_ptr<platform::FileLock> lock;
};
}  // namespace

std::string already_open_text(const fs::path& data_dir) {
  return "Kelvaro est déjà ouvert sur ce dossier de données (" + data_dir.string() + ")";
}

std::expected<void, DataDirRefusal> lock_data_dir(App& app) {
  if (app.state<DataDirLock>()) return {};
  auto dir = app.data_dir();
  if (!dir) return std::unexpected(DataDirRefusal{vrk::base::app_error_display(dir.error())});
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(DataDirRefusal{os_error_text(ec)});
  auto lock = platform::FileLock::try_take(*dir / "kelvaro.lock");
  if (!lock) {
    if (lock.error() == std::errc::resource_unavailable_try_again)
      return std::unexpected(DataDirRefusal{already_open_text(*dir), true});
    return std::unexpected(DataDirRefusal{"verrou de " + (*dir / "kelvaro.lock").string() +
                                          " impossible : " + os_error_text(lock.error())});
  }
  app.manage(std::make_shared<DataDirLock>(DataDirLock{std::move(*lock)}));
  return {};
}

std::expected<void, std::string> setup_app(const AppHandle& app) {
  // Before anything touches the folder's files: a second program on them would close the
  // first one's running action and answer for its batches.
  if (auto locked = lock_data_dir(*app); !locked) return std::unexpected(locked.error().text);
  auto dir = app->data_dir();
  if (!dir) return std::unexpected(vrk::base::app_error_display(dir.error()));
  migrate_legacy_data_dir(*dir);

  if (auto guard = init_error_reporting(*dir)) app->manage(std::move(guard));
  app->manage(std::make_shared<Current>());
  app->manage(std::make_shared<Activities>());
  app->manage(std::make_shared<BulkFlags>());

  auto again = app->data_dir();
  if (!again) return std::unexpected(vrk::base::app_error_display(again.error()));
  // A local file's failure is told as the journal's own text, not as the shop's error.
  auto journal = vrk::store::open_journal(*again / "settings.db");
  if (!journal) return std::unexpected(journal.error().text());
  // Rows posted whose answer never came: the shop may have applied them, so they are not
  // left pending for a retry to send blindly. Safe only because no other program holds
  // this folder.
  if (auto settled = vrk::store::settle_in_flight_changes(
          *journal, std::string(unknown_outcome_prefix) + std::string(interrupted_batch_text));
      !settled)
    std::fputs(
        ("lignes envoyées sans réponse non closes : " + settled.error().text() + "\n")
            .c_str(),
        stderr);
  // A bulk run cut short by the end of the program, or whose action could not be closed,
  // is not left looking as if it still ran.
  if (auto stopped = vrk::store::stop_running_actions(*journal, now_millis() / 1000, interrupted_run_reason);
      !stopped)
    std::fputs(("actions en cours non closes : " + stopped.error().text() + "\n").c_str(), stderr);
  app->manage(std::make_shared<JournalState>(std::make_shared<vrk::store::Journal>(std::move(*journal))));
  // A test's own settings and installer, managed before set-up, stay.
  app->manage(std::make_shared<UpdateSettings>(build_update_settings()));
  platform::LinuxInstallerOptions installing;
  installing.journal = app->state<JournalState>();
  app->manage(std::shared_ptr<platform::Installer>(std::make_shared<platform::LinuxInstaller>(std::move(installing))));
  update_check_task(app);
  return {};
}

}  // namespace vrk::app
