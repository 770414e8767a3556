#pragma once
// Starting the program again in this process. execv keeps the PID, so whatever started
// the program still sees it running; the data folder's lock goes with the old image (its
// descriptor is close-on-exec) and the new image takes it again.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal_state.hpp"
#include "vrk/base/error.hpp"

namespace vrk::app::platform {

// execv's form, so a test can make it fail.
using ExecFunction = int (*)(const char* path, char* const argv[]);

// The arguments this process started with, its own name first (/proc/self/cmdline).
std::vector<std::string> own_arguments();

struct RestartTarget {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // the new image's argv, its name first
  std::string version;                 // for the failure's text
};

// Under the journal's lock, held across the exec so no settings.db write is in flight or
// starts: the error-report queue (2 s at most) and stdio flushed, every descriptor from 3
// on marked close-on-exec, no signal blocked and the dispositions this program changed put
// back, then `exec` of the target. Returns only when that failed: the lock released, the
// signal mask and dispositions as they were, and Network "mises à jour : la version {} est
// installée mais le redémarrage a échoué ({}) : relancez Kelvaro".
vrk::base::Status restart_program(JournalState& journal, const RestartTarget& target,
                                  ExecFunction exec = ::execv);

}  // namespace vrk::app::platform
