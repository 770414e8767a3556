/*
 * Checks that a saved connection profile can leave as a passphrase-encrypted JSON envelope and
 * come back as a new profile. The fixture saves a profile to a temporary file and its secrets to
 * an in-memory store; export_profile needs both, decrypt_profile_file opens the envelope without
 * touching either, and store_portable writes the result back to them. One test fixes the random
 * bytes and opens the output with libsodium directly, so that the file format can't drift
 * unnoticed. The others cover refusals, including envelopes sealed here around plaintexts that an
 * export would not produce, and the strict base64 reader the envelope relies on.
 */
#include <sodium.h>

#include <gtest/gtest.h>

#include "profiles/portable.hpp"
#include "temp_dir.hpp"

namespace vrk::app {
namespace {

using vrk::base::AppError;

// Salt 00 01 … 0f, then nonce 10 11 … 27: the bytes a counter gives.
RandomSource counting_random() {
  // The counter is held by shared_ptr so that copies of the callable go on counting together. Were
  // it held by value, a copy could start again at 0 and give the nonce the same bytes as the salt.
  auto next = std::make_shared<unsigned char>(0);
  return [next](std::span<unsigned char> out) {
    for (auto& b : out) b = (*next)++;
  };
}

// Gives each test its own directory, empty credential store and clock, so no test depends on what
// another saved.
class PortableTest : public ::testing::Test {
protected:
  // Must stay declared before path, which is built from it; members are initialised in the order
  // of declaration.
  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "profiles.json";
  MemoryCredentialStore creds;
  std::int64_t clock_ms = 1700000000000;
  // Returns the current value and then moves on by one millisecond, so two saves in the same test
  // never get the same time.
  MillisClock clock = [this] { return clock_ms++; };

  // Saves a Webservice profile with fixed values that the tests compare with later. The station is
  // filled in on purpose, to show that it doesn't travel with an export. A refused save makes
  // value() throw, which fails the test at once.
  StoredProfile saved(std::string http_user = "", std::optional<std::string> http_password = {}) {
    ProfileInput in;
    in.kind = ConnectionKind::Webservice;
    in.name = "Ma boutique (test)";
    in.url = "https://shop.example";
    in.station = "caisse";
    in.secret = "WSKEY123";
    in.http_user = std::move(http_user);
    in.http_password = std::move(http_password);
    return store_profile(path, creds, in, clock).value();
  }

  static nlohmann::json envelope_json(const std::string& text) { return nlohmann::json::parse(text); }
};

constexpr std::string_view kPassphrase = "correct horse";

// Known-answer test: with a fixed random source and passphrase the whole envelope is predictable,
// to the byte. A failure here means that files already exported may no longer open.
TEST_F(PortableTest, KnownAnswerWithInjectedRandomSource) {
  const auto profile = saved();
  // Sixteen bytes are drawn for the salt and then twenty-four for the nonce. Drawing them in the
  // other order would change the expected text.
  auto exported = export_profile(path, creds, profile.id, kPassphrase, counting_random());
  ASSERT_TRUE(exported.has_value()) << exported.error().text();
  EXPECT_EQ(exported->name, "Ma boutique (test)");
  // Compared as text, so the order of the members, the two-space indent and the missing final
  // newline are all part of the check.
  EXPECT_EQ(exported->envelope,
            "{\n  \"format\": \"kelvaro-profile\",\n  \"version\": 1,\n"
            "  \"salt\": \"AAECAwQFBgcICQoLDA0ODw==\",\n"
            "  \"nonce\": \"EBESExQVFhcYGRobHB0eHyAhIiMkJSYn\",\n"
            "  \"data\": \"lSkKm1lLi6kCgUoFdDHZEVk3M6j0yz5/bCaNuNSR1crjuWYOXnCm/L/k3dITVejo9BU6DlFh"
            "cfilHvt0OibgsRJMqH3XHWgUxv8IRZ5IiEK2cDp6gGeoB1SQIOxLmWH71bJrM5gu+GS+UOD0NmcvvgzGEUr9Ynyg"
            "WhvraB3nBwWCH65mh7htROs88VElbBKcxyopPl35jzkIerw6VHyxQUdrzuy7xconRsAl9GdGAoljeMDBIOjT/Ng=\"\n}");

  // Independent check: libsodium's own Argon2id and AEAD open the file.
  const auto env = envelope_json(exported->envelope);
  const auto salt = base64_decode(env["salt"].get<std::string>()).value();
  const auto nonce = base64_decode(env["nonce"].get<std::string>()).value();
  const auto data = base64_decode(env["data"].get<std::string>()).value();
  unsigned char key[32];
  // The cost must match the one used for export: 2 passes over 19456 KiB, given to libsodium in
  // bytes, with Argon2id. Changing any of these gives another key, and existing files no longer
  // open.
  ASSERT_EQ(crypto_pwhash(key, sizeof key, kPassphrase.data(), kPassphrase.size(),
                          reinterpret_cast<const unsigned char*>(salt.data()), 2, 19456 * 1024,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  // The encrypted data ends with a 16-byte authentication tag, so the plaintext is 16 bytes
  // shorter.
  std::string plain(data.size() - 16, '\0');
  unsigned long long plain_len = 0;
  // The 15 bytes of "kelvaro-profile", without the terminating zero, are the associated data. They
  // are not encrypted but take part in the tag, so another text or length makes decryption fail.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr,
                reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                reinterpret_cast<const unsigned char*>("kelvaro-profile"), 15,
                reinterpret_cast<const unsigned char*>(nonce.data()), key),
            0);
  // Fixes the order and names of the members in the plaintext. The station "caisse" is absent, and
  // a profile without an HTTP password has null there instead of leaving the member out.
  EXPECT_EQ(plain, R"j({"kind":"webservice","name":"Ma boutique (test)","url":"https://shop.example",)j"
                   R"j("clientId":"","devInsecureTls":false,"httpUser":"","secret":"WSKEY123","httpPassword":null})j");
}

TEST_F(PortableTest, RoundTripStoresANewProfileEachTime) {
  // The spaces around the user name are there to be trimmed: the portable profile is expected to
  // hold "admin".
  const auto profile = saved(" admin ", "http-pw");
  auto exported = export_profile(path, creds, profile.id, kPassphrase);
  ASSERT_TRUE(exported.has_value());
  const auto env = envelope_json(exported->envelope);
  // Sizes follow from base64: 16 bytes take six groups of four characters, the last padded with
  // "==", which makes 24. The 24 bytes of the nonce fill eight groups exactly, giving 32 with no
  // padding.
  EXPECT_EQ(env["salt"].get<std::string>().size(), 24u);
  EXPECT_TRUE(env["salt"].get<std::string>().ends_with("=="));
  EXPECT_EQ(env["nonce"].get<std::string>().size(), 32u);
  EXPECT_EQ(env["nonce"].get<std::string>().find('='), std::string::npos);

  auto portable = decrypt_profile_file(exported->envelope, kPassphrase);
  ASSERT_TRUE(portable.has_value()) << portable.error().text();
  EXPECT_EQ(portable->http_user, "admin");
  EXPECT_EQ(portable->http_password, "http-pw");
  auto first = store_portable(path, creds, *portable, clock);
  auto second = store_portable(path, creds, *portable, clock);
  ASSERT_TRUE(first && second);
  // Storing the same portable profile twice makes two profiles, and neither takes the id of the
  // original. An import therefore never overwrites an existing profile.
  EXPECT_NE(first->id, second->id);
  EXPECT_NE(first->id, profile.id);
  // The source profile had the station "caisse". It isn't in the file, so the imported profile
  // starts with none.
  EXPECT_EQ(first->station, "");
  EXPECT_EQ(first->name, profile.name);
  // The main secret is kept under the profile's id, and the HTTP password under the same id
  // followed by ":http".
  EXPECT_EQ(creds.read(kCredentialService, first->id).value(), "WSKEY123");
  EXPECT_EQ(creds.read(kCredentialService, first->id + ":http").value(), "http-pw");
}

TEST_F(PortableTest, NoHttpUserMeansNullPasswordAndNoEntry) {
  const auto profile = saved();
  auto exported = export_profile(path, creds, profile.id, kPassphrase);
  auto portable = decrypt_profile_file(exported.value().envelope, kPassphrase);
  ASSERT_TRUE(portable.has_value());
  EXPECT_EQ(portable->http_user, "");
  EXPECT_FALSE(portable->http_password);
  auto stored = store_portable(path, creds, *portable, clock);
  ASSERT_TRUE(stored.has_value());
  // With no password there must be no entry at all, not an entry holding an empty text.
  EXPECT_FALSE(creds.contains(kCredentialService, stored->id + ":http"));
}

TEST_F(PortableTest, ExportRefusals) {
  const auto profile = saved();
  // "p1" is well formed but unknown, while "../p1" is refused for its form. The different messages
  // show that the form is checked on its own.
  EXPECT_EQ(export_profile(path, creds, "p1", kPassphrase).error(),
            AppError::validation("profil introuvable"));
  EXPECT_EQ(export_profile(path, creds, "../p1", kPassphrase).error(),
            AppError::validation("identifiant de profil invalide"));
  // Seven characters are too few whatever their bytes; eight accented letters pass.
  EXPECT_EQ(export_profile(path, creds, profile.id, "ééééééé").error(),
            AppError::validation("mot de passe de 8 caractères au moins"));
  EXPECT_TRUE(export_profile(path, creds, profile.id, "éééééééé").has_value());
  (void)creds.remove(kCredentialService, profile.id);
  // The profile is still in the file and only its secret is gone, so the error is about
  // authentication and asks for the secret again.
  EXPECT_EQ(export_profile(path, creds, profile.id, kPassphrase).error(),
            AppError::auth("secret introuvable dans le trousseau, ressaisissez-le"));
}

TEST_F(PortableTest, ImportRefusals) {
  const auto profile = saved();
  const std::string good = export_profile(path, creds, profile.id, kPassphrase).value().envelope;
  auto env = envelope_json(good);
  // Replaces one member of a good envelope and leaves the rest valid, so a refusal can be put down
  // to that member.
  auto with = [&](const char* key, nlohmann::json value) {
    auto e = env;
    e[key] = std::move(value);
    return e.dump();
  };
  const std::string not_profile = "ce fichier n'est pas un profil Kelvaro";
  // A wrong passphrase and altered data both show up as a tag that doesn't match, so a single
  // message has to cover the two.
  const std::string bad_pass = "mot de passe incorrect, ou fichier modifié";
  std::string salt = env["salt"];
  std::string data = env["data"];
  std::string changed = data;
  // Swaps one base64 character for another valid one. The text still decodes, so the refusal comes
  // from decryption and not from the base64 reader.
  changed[10] = changed[10] == 'A' ? 'B' : 'A';
  // Three stages are told apart by their error. Anything wrong with the envelope's shape is "not a
  // profile": version, format, base64 without its padding, a 12-byte nonce, a repeated member or
  // trailing text. A 4-byte salt is well formed and fails later, in key derivation. Data that
  // doesn't authenticate gives the passphrase message, and so does data of 15 bytes, which is too
  // short to hold a tag.
  const struct {
    std::string content;
    std::string passphrase;
    AppError error;
  } cases[] = {
      {with("version", 2), std::string(kPassphrase), AppError::validation(not_profile)},
      {with("version", "1"), std::string(kPassphrase), AppError::validation(not_profile)},
      {with("format", "Kelvaro-profile"), std::string(kPassphrase), AppError::validation(not_profile)},
      {with("salt", salt.substr(0, 22)), std::string(kPassphrase), AppError::validation(not_profile)},
      {with("nonce", base64_encode(std::vector<unsigned char>(12, 7))), std::string(kPassphrase),
       AppError::validation(not_profile)},
      {with("salt", base64_encode(std::vector<unsigned char>(4, 7))), std::string(kPassphrase),
       AppError::server("dérivation de clé : Salt is too short")},
      {good, "wrong passphrase", AppError::validation(bad_pass)},
      {with("data", changed), std::string(kPassphrase), AppError::validation(bad_pass)},
      {with("data", base64_encode(std::vector<unsigned char>(15, 1))), std::string(kPassphrase),
       AppError::validation(bad_pass)},
      {good + "x", std::string(kPassphrase), AppError::validation(not_profile)},
      {"{\"format\":\"kelvaro-profile\",\"format\":\"kelvaro-profile\"}", "", AppError::validation(not_profile)},
      // Oversized: refused before anything is read.
      {good + std::string(70000 - good.size(), ' '), std::string(kPassphrase),
       AppError::validation(not_profile)},
  };
  for (const auto& c : cases) {
    auto r = decrypt_profile_file(c.content, c.passphrase);
    ASSERT_FALSE(r.has_value()) << c.content.substr(0, 200);
    EXPECT_EQ(r.error(), c.error) << c.content.substr(0, 200);
  }
  // Exactly 65,536 bytes is attempted; an extra member is ignored.
  auto extra = env;
  extra["comment"] = "hello";
  std::string padded = extra.dump();
  // Trailing spaces are allowed in JSON, so the padding changes the size of the file and nothing
  // else.
  padded += std::string(65536 - padded.size(), ' ');
  EXPECT_TRUE(decrypt_profile_file(padded, kPassphrase).has_value());
  EXPECT_EQ(decrypt_profile_file(padded + " ", kPassphrase).error(), AppError::validation(not_profile));
}

// Files made with a plaintext of our choosing, encrypted the same way.
std::string seal(std::string_view plain, std::string_view passphrase) {
  std::vector<unsigned char> salt(16, 3), nonce(24, 5);
  ProfileKey key;
  // Uses the program's own key derivation, so what is sealed here can be opened by
  // decrypt_profile_file. The known-answer test is the one that checks the derivation against
  // libsodium.
  EXPECT_TRUE(derive_profile_key(passphrase, salt, key).has_value());
  std::vector<unsigned char> out(plain.size() + 16);
  unsigned long long len = 0;
  // Mirrors the decryption in the known-answer test: same associated data and length, no secret
  // nonce, and 16 more bytes of room for the tag.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &len,
                                             reinterpret_cast<const unsigned char*>(plain.data()),
                                             plain.size(),
                                             reinterpret_cast<const unsigned char*>("kelvaro-profile"),
                                             15, nullptr, nonce.data(), key.bytes.data());
  return envelope_to_pretty({"kelvaro-profile", 1, base64_encode(salt), base64_encode(nonce),
                             base64_encode(out)});
}

TEST_F(PortableTest, DecryptedTextMustBeAValidProfile) {
  // Complete except for the secret. The envelope opens with the right passphrase, and the refusal
  // comes from reading the plaintext.
  const std::string no_secret = R"j({"kind":"webservice","name":"A","url":"https://a.fr","clientId":"","devInsecureTls":false,"httpUser":""})j";
  EXPECT_EQ(decrypt_profile_file(seal(no_secret, "pw"), "pw").error(),
            AppError::validation("ce fichier n'est pas un profil Kelvaro"));

  // The name is a single space and httpPassword is left out. Opening accepts both, and the name is
  // refused later, when the profile is stored. The passphrase "pw" also shows that the minimum of
  // eight characters applies to exporting and not to opening.
  const std::string empty_name = R"j({"kind":"webservice","name":" ","url":"https://a.fr","clientId":"","devInsecureTls":false,"httpUser":"","secret":"k"})j";
  auto portable = decrypt_profile_file(seal(empty_name, "pw"), "pw");
  ASSERT_TRUE(portable.has_value());
  EXPECT_EQ(store_portable(path, creds, *portable, clock).error(),
            AppError::validation("nom du profil requis"));
  // The refusal must come before anything is written: no profile file and no credential left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(creds.size(), 0u);
}

TEST(Base64, CanonicalFormOnly) {
  // The fallback "?" can't be mistaken for a decoded value here. On the next check it tells a
  // refusal from an empty text that decoded properly.
  EXPECT_EQ(base64_decode("Zm9vYg==").value_or("?"), "foob");
  EXPECT_EQ(base64_decode("").value_or("?"), "");
  // In order: no padding, leftover bits that aren't zero, half the padding, a space inside, text
  // after the padding, and a character of the URL alphabet. In "Zm9vYh==" the h stands for 33
  // where g is 32, so its lowest bit would be lost without notice.
  for (const char* bad : {"Zm9vYg", "Zm9vYh==", "Zm9vYg=", "Zm9v Yg==", "Zm9vYg==Zg==", "Zm9-Yg=="})
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace vrk::app
