#pragma once
// Installing the update on offer: the bulk-run interlock, the check, the download into an
// unnamed file, its signature, then the installer.

#include <string_view>

#include "app.hpp"
#include "current.hpp"
#include "journal_state.hpp"
#include "plans/plan.hpp"
#include "vrk/base/error.hpp"

namespace vrk::app {

inline constexpr std::string_view install_bulk_busy_text =
    "une opération en masse est en cours : la mise à jour attendra sa fin";
inline constexpr std::string_view nothing_to_install_text = "aucune mise à jour à installer";

// Counts an installation in `flags` for as long as it lives; bulk_apply refuses to start
// while any is counted.
class InstallingMark {
 public:
  explicit InstallingMark(BulkFlags& flags) : flags_(flags) { flags_.installing.fetch_add(1); }
  ~InstallingMark() { flags_.installing.fetch_sub(1); }
  InstallingMark(const InstallingMark&) = delete;
  InstallingMark& operator=(const InstallingMark&) = delete;

 private:
  BulkFlags& flags_;
};

// Refused while a bulk run is busy on the open shop, and "aucune mise à jour à installer"
// when none is on offer; the installer's restart does not return when it works, so a
// success is seen only with a double that replaces nothing.
vrk::base::Result<void> install_update(App& app, Current& current, JournalState& journal, BulkFlags& flags);

// When the settings ask for it, calls update_install as the page's button does, on the main
// thread; its answer, should one come, goes to stderr as the bridge's envelope.
void install_at_start(const AppHandle& app);

}  // namespace vrk::app
