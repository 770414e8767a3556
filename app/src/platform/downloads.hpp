#pragma once
// The export folder: "Kelvaro" in the user's Downloads folder, where every text export
// is written (UTF-8 with a byte-order mark) and then shown in the file manager.

#include <filesystem>
#include <functional>
#include <string_view>

#include "app.hpp"
#include "vrk/base/error.hpp"

namespace vrk::app {

// What begins every text file written for the user, FEC files excepted.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// How a written file is shown to the user. Managed by tests to see what was shown;
// without it the file manager is asked, and its outcome is neither awaited nor reported.
struct FileReveal {
  std::function<void(const std::filesystem::path&)> reveal;
};

// Shows a written file or folder in the file manager, through the managed FileReveal when
// there is one; never awaited, and its failure is never reported.
void reveal(const App& app, const std::filesystem::path& path);

// The file or folder `asked` names, once resolved (".." and links followed), when it lies in
// the export folder and exists: the only places the page may have shown in the file manager.
vrk::base::Result<std::filesystem::path> saved_place(std::string_view asked);

// Shows a written file in the file manager at the user's request, through the managed
// FileReveal when there is one; answers the desktop's refusal.
vrk::base::Status show_saved(const App& app, const std::filesystem::path& path);

// Writes the byte-order mark and `content` as `name` in the export folder (created when
// missing; a file of that name is replaced, through a temporary file renamed over it),
// shows it and answers its full path. `name` must be a plain file name.
vrk::base::Result<std::filesystem::path> save_to_downloads(const App& app, std::string_view name,
                                                            std::string_view content);

// The same with the text handed over in parts as they come: `write` gives each to the put it
// is handed, in order. The file takes its name only once every part is in; when `write` or
// a put fails, nothing is left of it and that failure is answered.
using TextPut = std::function<vrk::base::Status(std::string_view)>;
using TextWriter = std::function<vrk::base::Status(const TextPut&)>;
vrk::base::Result<std::filesystem::path> save_to_downloads(const App& app, std::string_view name,
                                                           const TextWriter& write);

}  // namespace vrk::app
