/*
 * Seals a stored profile and its keyring secrets into a passphrase-protected text, and opens such
 * a text again. On export, the profile and its secrets become compact JSON, which is encrypted
 * under a key derived from the passphrase and a new salt; salt, nonce and ciphertext then go as
 * base64 into a readable envelope. Import undoes these steps in reverse and gives a Portable,
 * which store_portable validates and saves under a new id. Both directions must use the same key
 * derivation and the same kProfileFormat, which serves as the envelope's format and as
 * authenticated data.
 */
#include "profiles/portable.hpp"

#include <argon2.h>
#include <sodium.h>

#include <cstdlib>

#include "vrk/base/encode.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::app {
namespace {

using vrk::base::AppError;
using vrk::base::fail;

constexpr std::string_view kNotAProfile = "ce fichier n'est pas un profil Kelvaro";
constexpr std::string_view kBadPassphrase = "mot de passe incorrect, ou fichier modifié";
constexpr std::size_t kMinPassphraseChars = 8;

void sodium_ready() {
  // sodium_init gives 0 on the first success and 1 when already initialised, so only a negative
  // result is a failure. The static runs it once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // no random source: nothing safe can be done
}

// Wipes a text holding secrets when it goes out of scope.
struct WipedText {
  std::string text;
  ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

// The result carries neither length nor terminator, so callers pass the size beside it and keep
// the text alive.
const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

void system_random(std::span<unsigned char> out) {
  sodium_ready();
  randombytes_buf(out.data(), out.size());
}

ProfileKey::~ProfileKey() { sodium_memzero(bytes.data(), bytes.size()); }

// The same passphrase and salt must give the same key on import. The envelope records the salt but
// not the cost numbers, so changing them here makes existing files undecryptable. Argon2 refuses a
// salt under 8 bytes, which comes back as a server error.
Status derive_profile_key(std::string_view passphrase, std::span<const unsigned char> salt,
                          ProfileKey& key) {
  const int rc = argon2id_hash_raw(2, 19456, 1, passphrase.data(), passphrase.size(), salt.data(),
                                   salt.size(), key.bytes.data(), key.bytes.size());
  if (rc != ARGON2_OK)
    return fail(AppError::server(std::string("dérivation de clé : ") + argon2_error_message(rc)));
  return {};
}

std::string base64_encode(std::span<const unsigned char> bytes) {
  return vrk::base::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> base64_decode(std::string_view text) { return vrk::base::base64_decode(text); }

Result<ExportedProfile> export_profile(const std::filesystem::path& profiles,
                                       CredentialStore& credentials, std::string_view id,
                                       std::string_view passphrase, const RandomSource& random) {
  VRK_CHECK(check_profile_id(id));
  VRK_TRY(list, load_profiles(profiles));
  const StoredProfile* profile = nullptr;
  // The pointer leads into list, so list must stay unchanged until the export ends.
  for (const auto& p : list)
    if (p.id == id) {
      profile = &p;
      break;
    }
  if (!profile) return fail(AppError::validation("profil introuvable"));

  Portable portable;
  // A missing HTTP password does not stop the export, whereas a missing main secret does, just
  // below.
  if (auto http = read_http_auth(credentials, *profile)) portable.http_password = std::move(http->second);
  VRK_TRY(secret, read_secret(credentials, profile->id));
  portable.secret = std::move(secret);
  // The minimum applies on export; decrypt_profile_file takes any length and lets decryption
  // decide.
  if (vrk::base::utf8_count(passphrase) < kMinPassphraseChars)
    return fail(AppError::validation("mot de passe de " + std::to_string(kMinPassphraseChars) +
                                     " caractères au moins"));

  // Salt and nonce are drawn anew for each export, so two exports of one profile differ. An
  // injected source is called for the salt first, then for the nonce.
  std::array<unsigned char, 16> salt{};
  random(salt);
  ProfileKey key;
  VRK_CHECK(derive_profile_key(passphrase, salt, key));
  std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES> nonce{};
  random(nonce);

  // The station and the demo flag are not carried over, as Portable has no members for them.
  portable.kind = profile->kind;
  portable.name = profile->name;
  portable.url = profile->url;
  portable.client_id = profile->client_id;
  portable.dev_insecure_tls = profile->dev_insecure_tls;
  portable.http_user = profile->http_user;
  WipedText plain{portable_to_json(portable)};
  // The JSON in plain now holds the secrets, so these copies are wiped at once; a string's own
  // destructor frees memory without clearing it.
  sodium_memzero(portable.secret.data(), portable.secret.size());
  if (portable.http_password) sodium_memzero(portable.http_password->data(), portable.http_password->size());

  // The ciphertext is as long as the plain text plus a 16-byte tag: 300 bytes become 316.
  std::string sealed(plain.text.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long sealed_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          reinterpret_cast<unsigned char*>(sealed.data()), &sealed_len, bytes_of(plain.text),
          plain.text.size(), bytes_of(kProfileFormat), kProfileFormat.size(), nullptr,
          nonce.data(), key.bytes.data()) != 0)
    return fail(AppError::server("chiffrement impossible"));
  sealed.resize(sealed_len);

  Envelope envelope{std::string(kProfileFormat), 1, base64_encode(salt), base64_encode(nonce),
                    base64_encode({bytes_of(sealed), sealed.size()})};
  return ExportedProfile{profile->name, envelope_to_pretty(envelope)};
}

// Structural faults are reported as "not a profile" and found, but for the last parse, before the
// costly key derivation.
Result<Portable> decrypt_profile_file(std::string_view content, std::string_view passphrase) {
  const auto not_a_profile = [] { return fail(AppError::validation(kNotAProfile)); };
  if (content.size() > kMaxProfileFileBytes) return not_a_profile();
  auto envelope = envelope_from_text(content);
  if (!envelope) return not_a_profile();
  if (envelope->format != kProfileFormat || envelope->version != 1) return not_a_profile();
  auto salt = base64_decode(envelope->salt);
  if (!salt) return not_a_profile();
  auto nonce = base64_decode(envelope->nonce);
  if (!nonce) return not_a_profile();
  auto data = base64_decode(envelope->data);
  if (!data) return not_a_profile();
  // Decryption reads exactly 24 bytes through the nonce pointer, so a shorter one would be read
  // past its end.
  if (nonce->size() != crypto_aead_xchacha20poly1305_ietf_NPUBBYTES) return not_a_profile();

  ProfileKey key;
  VRK_CHECK(derive_profile_key(passphrase, {bytes_of(*salt), salt->size()}, key));
  // Without this test the unsigned subtraction below would wrap, for example with 10 bytes of data
  // and a 16-byte tag.
  if (data->size() < crypto_aead_xchacha20poly1305_ietf_ABYTES)
    return fail(AppError::validation(kBadPassphrase));
  WipedText plain{std::string(data->size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0')};
  unsigned long long plain_len = 0;
  // A wrong key and altered bytes fail the same tag check and cannot be told apart, hence the one
  // message for both.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.text.data()), &plain_len, nullptr,
          bytes_of(*data), data->size(), bytes_of(kProfileFormat), kProfileFormat.size(),
          bytes_of(*nonce), key.bytes.data()) != 0)
    return fail(AppError::validation(kBadPassphrase));
  plain.text.resize(plain_len);
  auto portable = portable_from_text(plain.text);
  if (!portable) return not_a_profile();
  return std::move(*portable);
}

Result<StoredProfile> store_portable(const std::filesystem::path& profiles,
                                     CredentialStore& credentials, Portable portable,
                                     const MillisClock& now) {
  // The id stays unset, so store_profile generates one and refuses an empty secret.
  ProfileInput input;
  input.kind = portable.kind;
  input.name = portable.name;
  input.url = portable.url;
  input.client_id = portable.client_id;
  input.dev_insecure_tls = portable.dev_insecure_tls;
  input.http_user = portable.http_user;
  input.secret = std::move(portable.secret);
  input.http_password = std::move(portable.http_password);
  // The lambda gathers success and every returned error in one result, so the wiping below runs in
  // both cases.
  auto stored = [&]() -> Result<StoredProfile> {
    VRK_CHECK(validate_profile_input(input));
    return store_profile(profiles, credentials, input, now);
  }();
  sodium_memzero(input.secret->data(), input.secret->size());
  if (input.http_password) sodium_memzero(input.http_password->data(), input.http_password->size());
  return stored;
}

}  // namespace vrk::app
