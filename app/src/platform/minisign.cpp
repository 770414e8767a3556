/*
 * Parses a minisign public key and checks an open file against a signature file with libsodium.
 * Both inputs are base64 around a small text file whose key and signature lines are base64 again,
 * so each is decoded in two layers. verify_minisign takes the key that read_minisign_key produced,
 * settles format and key id before it reads the file, and succeeds only when both the file's
 * signature and the global signature hold.
 */
#include "platform/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/encode.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app::platform {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool sodium_ready() {
  // sodium_init answers 0 the first time, 1 when already done and -1 on failure. The static runs
  // it once, even with several threads, and a failure is remembered for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Exactly `count` lines, each ended by LF or CRLF, the last one possibly by nothing.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text, std::size_t count) {
  // The views point into `text`, so the decoded string must outlive them. For a count of 2, "a\nb"
  // and "a\nb\n" both pass, while "a\nb\n\n" leaves one line feed over and is refused.
  std::vector<std::string_view> out;
  while (out.size() < count) {
    if (text.empty()) return std::nullopt;
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // minisign shows the id as a little-endian number.
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    out += digits[*it >> 4];
    out += digits[*it & 15];
  }
  return out;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// BLAKE2b-512 of the whole file, read from its start.
std::expected<std::array<unsigned char, 64>, std::string> blake2b_of(int fd) {
  crypto_generichash_state state;
  // No key is given, and the length of 64 must be the same here and in the final call.
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<unsigned char> buffer(std::size_t{1} << 16);
  off_t at = 0;
  for (;;) {
    // pread with its own offset leaves the descriptor's position alone. A short read only advances
    // `at` by what came; the end is a read of 0 bytes.
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return std::unexpected(std::string("lecture du téléchargement impossible : ") + std::strerror(errno));
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
    at += n;
  }
  std::array<unsigned char, 64> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

// The legacy form signs the file itself: it is mapped whole.
std::expected<bool, std::string> verify_whole(int fd, const unsigned char* signature, const MinisignKey& key) {
  struct stat st{};
  if (fstat(fd, &st) != 0)
    return std::unexpected(std::string("lecture du téléchargement impossible : ") + std::strerror(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file is checked as a message of zero bytes, with a
  // valid pointer that is not read.
  if (size == 0) {
    static const unsigned char empty = 0;
    return crypto_sign_verify_detached(signature, &empty, 0, key.key.data()) == 0;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED)
    return std::unexpected(std::string("lecture du téléchargement impossible : ") + std::strerror(errno));
  // The answer is kept in a variable so that the mapping is released whether or not the signature
  // matches.
  const bool ok = crypto_sign_verify_detached(signature, static_cast<const unsigned char*>(map), size,
                                              key.key.data()) == 0;
  munmap(map, size);
  return ok;
}

}  // namespace

std::expected<MinisignKey, std::string> read_minisign_key(std::string_view text) {
  const auto file = vrk::base::base64_decode(text);
  if (!file) return std::unexpected("la clé des mises à jour n'est pas en base64 canonique");
  const auto lines = lines_of(*file, 2);
  if (!lines || !(*lines)[0].starts_with(untrusted_prefix))
    return std::unexpected("la clé des mises à jour n'est pas un fichier de clé publique minisign");
  const auto line = vrk::base::base64_decode((*lines)[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the copies from
  // offsets 2 and 10. The size check must come first, since memcpy checks nothing.
  if (!line || line->size() != 42 || !line->starts_with("Ed"))
    return std::unexpected("la ligne de la clé des mises à jour n'est pas une clé minisign Ed25519");
  MinisignKey key;
  std::memcpy(key.id.data(), line->data() + 2, key.id.size());
  std::memcpy(key.key.data(), line->data() + 10, key.key.size());
  return key;
}

std::expected<void, std::string> verify_minisign(int fd, const MinisignKey& key, std::string_view signature) {
  if (!sodium_ready()) return std::unexpected("la bibliothèque de signature ne démarre pas");
  const auto file = vrk::base::base64_decode(signature);
  if (!file) return std::unexpected("la signature n'est pas en base64 canonique");
  const auto lines = lines_of(*file, 4);
  if (!lines) return std::unexpected("la signature n'est pas un fichier de signature minisign");
  const auto& l = *lines;
  if (!l[0].starts_with(untrusted_prefix))
    return std::unexpected("la signature n'a pas de ligne de commentaire non signé");
  const auto sig = vrk::base::base64_decode(l[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which therefore
  // starts at offset 10.
  if (!sig || sig->size() != 74)
    return std::unexpected("la ligne de signature n'est pas une signature minisign");
  // Case decides: "ED" means the signature covers the digest, "Ed" the file's bytes. The key line
  // carries "Ed" for both.
  const bool prehashed = sig->starts_with("ED");
  if (!prehashed && !sig->starts_with("Ed"))
    return std::unexpected("l'algorithme de la signature est inconnu");
  // Comparing ids first gives a clear message for a wrong key and spares reading the file. A
  // matching id proves nothing by itself; the signature checks below do.
  if (std::memcmp(sig->data() + 2, key.id.data(), key.id.size()) != 0)
    return std::unexpected("la signature vient d'une autre clé (identifiant " +
                           hex({bytes(*sig) + 2, key.id.size()}) + ", attendu " + hex(key.id) + ")");
  if (!l[2].starts_with(trusted_prefix))
    return std::unexpected("la signature n'a pas de ligne de commentaire signé");
  // Only the text after the prefix is signed, and lines_of has already taken off the line end.
  const std::string_view comment = l[2].substr(trusted_prefix.size());
  const auto global = vrk::base::base64_decode(l[3]);
  if (!global || global->size() != 64) return std::unexpected("la signature globale est mal formée");

  const unsigned char* file_signature = bytes(*sig) + 10;
  bool file_ok = false;
  if (prehashed) {
    VRK_TRY(digest, blake2b_of(fd));
    file_ok = crypto_sign_verify_detached(file_signature, digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    VRK_TRY(whole, verify_whole(fd, file_signature, key));
    file_ok = whole;
  }
  if (!file_ok) return std::unexpected("la signature ne correspond pas au fichier téléchargé");

  // The global signature covers the 64 raw signature bytes followed by the comment, so a 20-byte
  // comment makes an 84-byte message. This ties the comment to this very signature. The first
  // line's comment is covered by neither check.
  std::string signed_comment(sig->data() + 10, 64);
  signed_comment += comment;
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(), key.key.data()) != 0)
    return std::unexpected("le commentaire signé ne correspond pas à la signature globale");
  return {};
}

}  // namespace vrk::app::platform
