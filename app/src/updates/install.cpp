#include "updates/install.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "dispatcher.hpp"
#include "platform/file_write.hpp"
#include "platform/installer.hpp"
#include "platform/minisign.hpp"
#include "platform/updates_error.hpp"
#include "updates/check.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/unique_fd.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;

namespace {

using platform::updates_error;

// One installation and restart at a time in this process.
std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

vrk::base::Result<void> install_update(App& app, Current& current, JournalState& journal, BulkFlags& flags) {
  // Counted before the busy flag is read, while bulk_apply sets that flag before it reads the
  // count: whichever comes second sees the other, so a run never starts under an install.
  const InstallingMark mark(flags);
  if (current.get() && flags.busy.load()) return fail(AppError::validation(install_bulk_busy_text));
  auto* installer = app.state<platform::Installer>();
  if (!installer) return fail(updates_error("aucun installateur"));

  const std::string channel = read_update_channel(journal);
  VRK_TRY(updater, build_updater(app, channel));
  VRK_TRY(offered, updater.check());
  if (!offered) return fail(AppError::validation(nothing_to_install_text));
  const std::string& version = offered->version;
  VRK_TRY(prepared, installer->prepare(version));
  if (prepared.installed) {
    std::lock_guard lock(install_mutex());
    return installer->restart(version);
  }

  auto key = platform::read_minisign_key(update_settings_of(app).public_key);
  if (!key) return fail(updates_error(key.error()));
  auto dir = app.data_dir();
  if (!dir) return fail(updates_error(dir.error().text()));
  // Nameless and in the user's own folder: nothing else can swap it, and it is gone with the
  // descriptor whatever happens. The bytes verified are the bytes installed.
  const vrk::base::UniqueFd file(open_unnamed_file(*dir));
  if (file.get() < 0)
    return fail(updates_error("création du fichier de téléchargement impossible : " +
                              std::string(std::strerror(errno))));
  VRK_CHECK(updater.download(offered->download, file.get()));
  if (auto ok = platform::verify_minisign(file.get(), *key, offered->download.signature); !ok)
    return fail(updates_error(ok.error()));

  std::lock_guard lock(install_mutex());
  VRK_CHECK(installer->install(file.get(), version));
  return installer->restart(version);
}

void install_at_start(const AppHandle& app) {
  if (!update_settings_of(*app).install_at_start) return;
  dispatch_command(program_commands(), app,
                   Call{"update_install", Json::object(), [](bool ok, std::string value) {
                          std::fprintf(stderr, "update_install : %s\n", envelope(ok, value).c_str());
                        }});
}

}  // namespace vrk::app
