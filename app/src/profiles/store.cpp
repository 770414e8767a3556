/*
 * Keeps the profile list in profiles.json and the secrets in the credential store, joined by the
 * profile id. Saving and removing hold profiles_lock while they load the whole list, change it and
 * write it back. A save writes credentials before the file and takes back a new profile's entries
 * if a later step fails; a removal changes the file first. Loading and writing the list do not
 * lock by themselves, so other code that changes it must hold the lock around both.
 */
#include "profiles/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "connector_factory.hpp"
#include "platform/file_write.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/unique_fd.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::app {
namespace {

namespace fs = std::filesystem;
using vrk::base::AppError;
using vrk::base::fail;

constexpr std::string_view kIdInvalid = "identifiant de profil invalide";
constexpr std::string_view kUrlRequired = "URL de la boutique requise (https://…)";
constexpr std::string_view kHttpsRequired =
    "URL en https:// requise (http:// seulement pour une boutique de développement, case à cocher)";
constexpr std::string_view kUrlCredentials =
    "identifiant et mot de passe refusés dans l'URL (utilisez l'authentification HTTP)";
constexpr std::string_view kSecretMissing = "secret introuvable dans le trousseau, ressaisissez-le";

// A valid id cannot contain a colon, so this account never equals the id of another profile.
std::string http_account(std::string_view id) { return std::string(id) + ":http"; }

AppError keyring(const std::string& description) {
  return vrk::base::layer_error(vrk::base::Layer::Keyring, description);
}

AppError system_error(int err) { return AppError::server(std::system_category().message(err)); }

AppError missing_secret_error(ConnectionKind kind) {
  return AppError::validation(kind == ConnectionKind::Webservice ? "clé Webservice requise"
                                                                 : "client secret requis");
}

Status write_entry(CredentialStore& credentials, std::string_view account, std::string_view secret) {
  if (auto opened = credentials.open(kCredentialService, account); !opened)
    return fail(keyring(opened.error()));
  if (auto written = credentials.write(kCredentialService, account, secret); !written)
    return fail(keyring(written.error()));
  return {};
}

// A failed deletion (usually: no such entry) is no error; a failure to open is.
Status delete_entry(CredentialStore& credentials, std::string_view account) {
  if (auto opened = credentials.open(kCredentialService, account); !opened)
    return fail(keyring(opened.error()));
  (void)credentials.remove(kCredentialService, account);
  return {};
}

// Text after the scheme up to the path, query or fragment.
std::string_view authority_of(std::string_view url) {
  // The URL must contain "://", which validate_profile_input checks first. With https the marker
  // is found at 5, so the authority starts at 8.
  const auto start = url.find("://") + 3;
  const auto end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool has_host(std::string_view authority) {
  // A bracketed IPv6 host needs something between the brackets: "[::1]" has its closing bracket at
  // 4 and passes, "[]" has it at 1 and fails, and a missing bracket fails too.
  if (authority.starts_with('[')) return authority.find(']') > 1 && authority.find(']') != std::string_view::npos;
  // The host must not be empty before the port: "shop:8080" has its colon at 4 and passes, ":8080"
  // has it at 0 and fails.
  const auto colon = authority.find(':');
  return (colon == std::string_view::npos ? authority.size() : colon) > 0;
}

std::string new_id(const std::vector<StoredProfile>& list, const MillisClock& now) {
  // A clock before 1970 counts as 0, which keeps the form "p" and digits. If p1000 is taken, the
  // loop tries p1001 and so on, so profiles made in the same millisecond still get different ids.
  std::int64_t ms = std::max<std::int64_t>(0, now());
  for (;; ++ms) {
    std::string id = "p" + std::to_string(ms);
    bool taken = false;
    for (const auto& p : list) taken = taken || p.id == id;
    if (!taken) return id;
  }
}

}  // namespace

std::int64_t system_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::mutex& profiles_lock() {
  // The mutex is not recursive: code that holds it must not call store_profile or remove_profile,
  // which lock it themselves.
  static std::mutex lock;
  return lock;
}

Status check_profile_id(std::string_view id) {
  // This form has no length limit, unlike the other: "p" with 70 digits passes here though it
  // exceeds 64 characters.
  const bool p_digits = id.size() > 1 && id[0] == 'p' &&
                        id.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
  const bool short_name =
      !id.empty() && id.size() <= 64 &&
      id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
          std::string_view::npos;
  if (p_digits || short_name) return {};
  return fail(AppError::validation(kIdInvalid));
}

std::string trim_space(std::string_view s) { return std::string(trim_unicode_space(s)); }

std::string clean_url(std::string_view url) {
  std::string out = trim_space(url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

Result<fs::path> profiles_path(const Result<fs::path>& data_dir) {
  VRK_TRY(dir, data_dir);
  return dir / "profiles.json";
}

Result<std::vector<StoredProfile>> load_profiles(const fs::path& path) {
  const vrk::base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A file that does not exist yet is an empty list. Other failures must stay errors, or the
    // next save would replace an unreadable list with a nearly empty one.
    if (errno == ENOENT || errno == ENOTDIR) return std::vector<StoredProfile>{};
    return fail(system_error(errno));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    // A read may return less than asked or be interrupted by a signal, so the loop goes on until
    // it returns 0 at the end of the file.
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!vrk::base::utf8_valid(text))
    return fail(AppError::server("stream did not contain valid UTF-8"));
  auto list = stored_profiles_from_text(text);
  if (!list) return fail(AppError::server("profiles.json illisible : " + list.error()));
  // A bad id in the file is the file's fault, named with the id so it can be mended by hand.
  for (const auto& p : *list)
    if (!check_profile_id(p.id))
      return fail(AppError::server("profiles.json illisible : " + std::string(kIdInvalid) + " : " + p.id));
  return std::move(*list);
}

Status write_profiles(const fs::path& path, const std::vector<StoredProfile>& list) {
  std::error_code ec;
  // Directories that already exist are no error here, so this works for the first save and later
  // ones alike.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(AppError::server(ec.message()));
  if (const int err = replace_file(path, stored_profiles_to_pretty(list)); err != 0) return fail(system_error(err));
  return {};
}

// The first failed check decides the message, so the order matters: URL form, scheme, credentials
// in the URL, then client id, name and secrets.
Status validate_profile_input(const ProfileInput& input) {
  const std::string url = trim_space(input.url);
  // The prefix has 8 characters, or 7 for http, so at least one more must follow.
  const bool https = url.starts_with("https://") && url.size() > 8;
  const bool http = url.starts_with("http://") && url.size() > 7;
  if (!https && !http) return fail(AppError::validation(kUrlRequired));
  const std::string cleaned = clean_url(url);
  if (cleaned.find("://") == std::string::npos) return fail(AppError::validation(kUrlRequired));
  const std::string_view authority = authority_of(cleaned);
  // An authority with "@" skips the host test, so that it gets the message about credentials
  // further down instead of a general one about the URL.
  if (authority.find('@') == std::string_view::npos && !has_host(authority))
    return fail(AppError::validation(kUrlRequired));
  if (http && !input.dev_insecure_tls) return fail(AppError::validation(kHttpsRequired));
  if (authority.find('@') != std::string_view::npos)
    return fail(AppError::validation(kUrlCredentials));
  if (input.kind == ConnectionKind::AdminApi && trim_space(input.client_id).empty())
    return fail(AppError::validation("Client ID requis"));
  if (trim_space(input.name).empty()) return fail(AppError::validation("nom du profil requis"));
  // The keyring and the request headers would cut the secret at its first NUL.
  const auto holds_nul = [](const std::optional<std::string>& s) { return s && s->find('\0') != std::string::npos; };
  if (holds_nul(input.secret) || holds_nul(input.http_password))
    return fail(AppError::validation("le secret contient un caractère nul"));
  return {};
}

Result<StoredProfile> store_profile(const fs::path& path, CredentialStore& credentials,
                                    const ProfileInput& input, const MillisClock& now) {
  if (input.id) VRK_CHECK(check_profile_id(*input.id));
  std::lock_guard lock(profiles_lock());
  VRK_TRY(list, load_profiles(path));

  // A missing id means a new profile. A given id that is not in the list is accepted and added
  // under that id.
  const bool generated = !input.id.has_value();
  const std::string id = generated ? new_id(list, now) : *input.id;
  const bool new_secret = input.secret && !input.secret->empty();
  // For a given id, an absent or empty secret means that the stored one is kept; a new profile has
  // none to keep.
  if (!new_secret && generated) return fail(missing_secret_error(input.kind));

  bool wrote_http = false;
  // For an existing profile nothing is removed, because deleting the entry would leave it without
  // a secret. Its keyring entry may then already hold the new secret although the file kept the
  // old record.
  auto forget_new = [&] {
    // Nothing of a new profile stays behind when its save fails.
    if (!generated) return;
    (void)credentials.remove(kCredentialService, id);
    if (wrote_http) (void)credentials.remove(kCredentialService, http_account(id));
  };

  if (new_secret)
    if (auto ok = write_entry(credentials, id, *input.secret); !ok) {
      forget_new();
      return fail(ok.error());
    }

  StoredProfile stored;
  stored.id = id;
  stored.kind = input.kind;
  stored.name = trim_space(input.name);
  stored.url = clean_url(input.url);
  stored.client_id = trim_space(input.client_id);
  stored.station = trim_space(input.station);
  stored.dev_insecure_tls = input.dev_insecure_tls;
  stored.http_user = trim_space(input.http_user);
  // ProfileInput has no demo flag, so without this an edit would clear it.
  for (const auto& p : list)
    if (p.id == id && p.demo) stored.demo = true;

  // Starts as success and stays so when a user is given without a password, which leaves the
  // stored password as it is. Without a user the entry is deleted, so no password outlives its
  // user.
  Status http_step;
  if (!stored.http_user.empty()) {
    if (input.http_password && !input.http_password->empty()) {
      http_step = write_entry(credentials, http_account(id), *input.http_password);
      // Set after a successful write, so that forget_new removes the HTTP entry just when this
      // call created it.
      wrote_http = http_step.has_value();
    }
  } else {
    http_step = delete_entry(credentials, http_account(id));
  }
  if (!http_step) {
    forget_new();
    return fail(http_step.error());
  }

  bool replaced = false;
  for (auto& p : list) {
    if (p.id == id) {
      p = stored;
      replaced = true;
      break;
    }
  }
  if (!replaced) list.push_back(stored);
  if (auto ok = write_profiles(path, list); !ok) {
    forget_new();
    return fail(ok.error());
  }
  return stored;
}

Status remove_profile(const fs::path& path, CredentialStore& credentials, std::string_view id) {
  VRK_CHECK(check_profile_id(id));
  std::lock_guard lock(profiles_lock());
  VRK_TRY(list, load_profiles(path));
  std::erase_if(list, [&](const StoredProfile& p) { return p.id == id; });
  // The file comes first: if it cannot be written, the profile is still listed and keeps its
  // secrets. An unknown id is no error.
  VRK_CHECK(write_profiles(path, list));
  // If the credential store cannot be opened here, the error is returned and the HTTP entry is not
  // tried, though the profile has already left the file.
  VRK_CHECK(delete_entry(credentials, id));
  return delete_entry(credentials, http_account(id));
}

Result<std::string> read_secret(CredentialStore& credentials, std::string_view id) {
  if (auto opened = credentials.open(kCredentialService, id); !opened)
    return fail(keyring(opened.error()));
  auto secret = credentials.read(kCredentialService, id);
  // A store that opens but yields no secret gives an authentication error asking the user to enter
  // it again, unlike the keyring error above.
  if (!secret) return fail(AppError::auth(kSecretMissing));
  return std::move(*secret);
}

std::optional<std::pair<std::string, std::string>> read_http_auth(CredentialStore& credentials,
                                                                  const StoredProfile& profile) {
  if (profile.http_user.empty()) return std::nullopt;
  const std::string account = http_account(profile.id);
  if (!credentials.open(kCredentialService, account)) return std::nullopt;
  auto secret = credentials.read(kCredentialService, account);
  if (!secret) return std::nullopt;
  return std::pair{profile.http_user, std::move(*secret)};
}

}  // namespace vrk::app
