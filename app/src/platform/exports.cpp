/*
 * Turns arbitrary text into file names and creates new files in the export folder. Filters reduce
 * text to permitted characters, while the numbering takes its stem as given and tries the plain
 * name, then "-2", "-3" and so on. One search only looks for a free name; the other claims it by
 * creating the file, which leaves no gap between check and creation. System failures become server
 * errors carrying the system's text.
 */
#include "platform/exports.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_write.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/unique_fd.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::app {
namespace {

namespace fs = std::filesystem;
using vrk::base::AppError;
using vrk::base::fail;

bool is_alphanumeric(char32_t cp) {
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
  // The alphabetic property leaves digits out, so the number categories are tested apart;
  // U_OTHER_NUMBER lets signs such as "²" and "½" through.
  const auto type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

fs::path numbered(const fs::path& folder, std::string_view stem, std::uint64_t n, std::string_view ext) {
  std::string name(stem);
  // Stem "a" with ".pdf" gives "a.pdf" for n = 1 and "a-2.pdf" for n = 2.
  if (n > 1) name += "-" + std::to_string(n);
  name += ext;
  return folder / name;
}

}  // namespace

AppError io_error_to_app_error(const std::error_code& ec) {
  return AppError::server(ec.message());
}

AppError path_error_to_app_error(std::string_view description) {
  return AppError::server(description);
}

vrk::base::Result<fs::path> export_dir(const vrk::base::Result<fs::path>& downloads) {
  VRK_TRY(folder, downloads);
  fs::path dir = folder / "Kelvaro";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(io_error_to_app_error(ec));
  return dir;
}

std::string export_file_stem(std::string_view name) {
  std::string out;
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    auto cp = vrk::base::utf8_next(name, pos);
    // "Été 2024!" gives "Été-2024-"; bytes that do not decode become "-" too.
    if (cp && (*cp == U'_' || is_alphanumeric(*cp)))
      out.append(name.substr(start, pos - start));
    else
      out += '-';
  }
  return out;
}

std::string clean_file_name(std::string_view name) {
  std::string out;
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    auto cp = vrk::base::utf8_next(name, pos);
    if (cp && (*cp == U'-' || *cp == U'_' || *cp == U'.' || is_alphanumeric(*cp)))
      out.append(name.substr(start, pos - start));
  }
  return out;
}

fs::path free_file_name(const fs::path& folder, std::string_view stem, std::string_view ext) {
  for (std::uint64_t n = 1;; ++n) {
    fs::path candidate = numbered(folder, stem, n, ext);
    std::error_code ec;
    (void)fs::symlink_status(candidate, ec);
    // The link itself is looked up, so a dangling one counts as taken. Nothing is reserved:
    // another program can take the name before the caller uses it.
    if (ec) return candidate;
  }
}

vrk::base::Result<fs::path> write_new_file(const fs::path& folder, std::string_view stem,
                                           std::string_view ext, std::string_view content) {
  for (std::uint64_t n = 1;; ++n) {
    const fs::path candidate = numbered(folder, stem, n, ext);
    vrk::base::UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      // Only a taken name moves on to the next number; a failure such as a missing folder would
      // repeat for every n and never end.
      if (errno == EEXIST) continue;
      return fail(io_error_to_app_error({errno, std::system_category()}));
    }
    int err = write_all(fd.get(), content);
    // Close can report a late write error; an earlier error wins, being the first cause.
    if (const int closed = fd.close(); closed != 0 && err == 0) err = closed;
    if (err != 0) {
      ::unlink(candidate.c_str());
      return fail(io_error_to_app_error({err, std::system_category()}));
    }
    return candidate;
  }
}

// The size in the entry's metadata, so a folder counts what the file system reports for it.
std::uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace vrk::app
