/*
 * Installs a signed archive for the current user and ties it into the desktop.
 * install_from_archive verifies the archive, installs its version under the user's root, then
 * moves `current`, the launcher link and the desktop entry, in that order. The entry's text comes
 * from desktop_entry, which rewrites the archive's template with this user's paths and runs before
 * `current` moves, so a bad template stops the switch. Launcher and icon both lead through
 * `current` and so follow it to another version.
 */
#include "platform/user_install.hpp"
#include "platform/updates_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dirs.hpp"
#include "platform/file_write.hpp"
#include "platform/install_layout.hpp"
#include "platform/minisign.hpp"
#include "vrk/base/encode.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/unique_fd.hpp"

namespace vrk::app::platform {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::base::UniqueFd;

namespace {

constexpr std::size_t max_signature = 64 * 1024;
constexpr std::size_t max_template = 64 * 1024;

bool has_control(std::string_view s) {
  // The bytes are read as unsigned: where char is signed, the bytes of an accented letter would be
  // negative and pass for control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A string value: a backslash is written doubled.
std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The program as Exec= names it: quoted when it holds a reserved character, a literal %
// doubled, then escaped as any string value.
std::string exec_argument(std::string_view path) {
  // Two layers apply, in this order: quoting for Exec=, then escaping as a string value. /a b/k
  // becomes "/a b/k" with its quotes; /a$b first becomes "/a\$b", and escaped() then doubles the
  // backslash, giving "/a\\$b".
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string arg;
  if (path.find_first_of(reserved) != std::string_view::npos) {
    arg += '"';
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
      arg += c;
    }
    arg += '"';
  } else {
    arg = path;
  }
  std::string out;
  // A single % would start a field code in Exec=, so /a%b is written /a%%b.
  for (char c : arg) out += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped(out);
}

std::string trimmed(std::string_view s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

}  // namespace

std::expected<std::string, std::string> desktop_entry(std::string_view template_text,
                                                      const std::filesystem::path& launcher,
                                                      const std::filesystem::path& icon) {
  // A line feed in a path would end the Exec= or Icon= line and let the rest be read as a line of
  // its own.
  if (has_control(launcher.string()) || has_control(icon.string()))
    return std::unexpected("chemin inutilisable dans une entrée de bureau");
  const std::string exec_line = "Exec=" + exec_argument(launcher.string());
  const std::string icon_line = "Icon=" + escaped(icon.string());
  std::string out;
  bool in_entry = false, seen_entry = false, wrote_exec = false, wrote_icon = false;
  // Adds the lines the group lacked. It runs when the next header is met, before that header is
  // copied, so that they land inside [Desktop Entry]; outside that group it does nothing.
  auto close_entry = [&] {
    if (!in_entry) return;
    if (!wrote_exec) out += exec_line + "\n";
    if (!wrote_icon) out += icon_line + "\n";
    wrote_exec = wrote_icon = true;
  };
  std::string_view rest = template_text;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // The last line may lack its line feed; the whole remainder is then consumed, which ends the
    // loop.
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      close_entry();
      // Only the first [Desktop Entry] group is rewritten; a second one, like other groups, is
      // copied line by line.
      in_entry = line == "[Desktop Entry]" && !seen_entry;
      seen_entry = seen_entry || in_entry;
    } else if (in_entry && line.find('=') != std::string_view::npos && !line.starts_with('#')) {
      std::string key = trimmed(line.substr(0, line.find('=')));
      // "Icon[fr]" is cut to "Icon", so a translated icon cannot win over the path written here.
      key = key.substr(0, key.find('['));  // localised forms go with the key
      if (key == "TryExec") continue;
      if (key == "Exec" || key == "Icon") {
        const bool exec = key == "Exec";
        bool& wrote = exec ? wrote_exec : wrote_icon;
        // The first Exec or Icon line is replaced where it stands, and later ones are dropped, so
        // the group ends with one of each.
        if (!wrote) out += (exec ? exec_line : icon_line) + "\n";
        wrote = true;
        continue;
      }
    }
    out += line;
    out += '\n';
  }
  // The last group has no header after it to close it.
  close_entry();
  if (!seen_entry)
    return std::unexpected("l'entrée de bureau de l'archive n'a pas de groupe [Desktop Entry]");
  return out;
}

Result<UserInstall> install_from_archive(const std::filesystem::path& archive, std::string_view key,
                                         const InstallLimits& limits) {
  // Verification, version reading and installation all go through this one descriptor, so the file
  // that was verified is the one installed even if the path is replaced meanwhile.
  const UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
    return fail(updates_error(with_errno(archive.string())));
  if (!S_ISREG(st.st_mode)) return fail(updates_error(archive.string() + " n'est pas un fichier"));

  // The signature first: nothing is written for an archive that does not verify.
  const std::filesystem::path signature_path = archive.string() + ".minisig";
  struct stat sig_st {};
  // The size is tested before the file is read into memory; the order of the tests also keeps
  // sig_st from being used when stat failed.
  if (::stat(signature_path.c_str(), &sig_st) != 0 || !S_ISREG(sig_st.st_mode) ||
      static_cast<std::size_t>(sig_st.st_size) > max_signature)
    return fail(updates_error("signature " + signature_path.string() + " absente ou illisible"));
  const auto signature = read_regular_file(signature_path);
  if (!signature)
    return fail(updates_error("signature " + signature_path.string() + " absente ou illisible"));
  auto public_key = read_minisign_key(key);
  if (!public_key) return fail(updates_error(public_key.error()));
  // verify_minisign is given the signature file as base64 of its whole content, the form in which
  // the public key comes too.
  const auto encoded = vrk::base::base64_encode(*signature);
  if (auto ok = verify_minisign(file.get(), *public_key, encoded); !ok)
    return fail(updates_error("l'archive ne correspond pas à sa signature (" + ok.error() + ")"));
  auto version = archive_version(file.get());
  if (!version) return fail(updates_error("l'archive est refusée (" + version.error() + ")"));

  VRK_TRY(root_path, home_install_root());
  VRK_TRY(launcher, home_launcher());
  VRK_TRY(data_home, user_data_home());
  std::error_code ec;
  std::filesystem::create_directories(root_path, ec);
  if (ec) return fail(updates_error(root_path.string() + " : " + ec.message()));
  // `root` has to live on until `current` is moved, as point_current works through its descriptor.
  auto root = InstallRoot::lock(root_path);
  if (!root) return fail(updates_error(root.error()));
  VRK_CHECK(install_version(*root, file.get(), *version, limits));

  // Everything that can fail before `current` moves is done first.
  const auto folder = root_path / *version;
  const auto entry_template = read_regular_file(folder / "share" / std::string(desktop_entry_name));
  if (!entry_template || entry_template->size() > max_template)
    return fail(updates_error("l'archive n'a pas d'entrée de bureau (share/" +
                              std::string(desktop_entry_name) + ")"));
  const auto current = root_path / std::string(current_link);
  // The icon is named through `current`, not through the version's folder, so the entry need not
  // be rewritten when `current` moves.
  auto entry = desktop_entry(*entry_template, launcher, current / "share" / std::string(icon_name));
  if (!entry) return fail(updates_error(entry.error()));
  std::filesystem::create_directories(launcher.parent_path(), ec);
  if (ec) return fail(updates_error(launcher.parent_path().string() + " : " + ec.message()));
  const auto applications = data_home / "applications";
  std::filesystem::create_directories(applications, ec);
  if (ec) return fail(updates_error(applications.string() + " : " + ec.message()));

  // The turning point: an earlier failure leaves `current` where it was, a later one returns an
  // error with `current` already on the new version. New steps that can fail belong above.
  if (auto ok = point_current(root->fd(), *version); !ok) return fail(updates_error(ok.error()));
  // replace_link takes a directory descriptor and a bare name; the directory exists by now,
  // created above.
  const UniqueFd bin(::open(launcher.parent_path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (bin.get() < 0) return fail(updates_error(with_errno(launcher.parent_path().string())));
  if (auto ok = replace_link(bin.get(), launcher.filename().string(), (current / "bin" / "kelvaro").string());
      !ok)
    return fail(updates_error(ok.error()));
  const auto entry_path = applications / std::string(desktop_entry_name);
  if (const int e = replace_file(entry_path, *entry); e != 0)
    return fail(updates_error(entry_path.string() + " : " + std::strerror(e)));
  return UserInstall{*version, launcher, entry_path};
}

}  // namespace vrk::app::platform
