// Runs against a real gnome-keyring-daemon (see run-keyring.sh); skipped elsewhere.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/credentials.hpp"
#include "profiles/store.hpp"
#include "temp_dir.hpp"

namespace vrk::app {
namespace {

// Each test gets a fresh store object, but the daemon's entries outlive it, so a test removes what
// it wrote before it ends. A skip in SetUp keeps the test body from running at all.
class KeyringTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Presence alone counts: a variable set to an empty value still turns these tests on.
    if (!std::getenv("KVR_KEYRING_SESSION")) GTEST_SKIP() << "needs run-keyring.sh";
  }
  SecretServiceStore store;
  const std::string service = "com.tarnwick.vrkbridge";
};

TEST_F(KeyringTest, SavesReadsReplacesAndDeletesASecret) {
  ASSERT_TRUE(store.open(service, "p1700000000000").has_value());
  // The outer spaces and accented letters must come back byte for byte, so trimming or re-encoding
  // on the way would fail the read below.
  ASSERT_TRUE(store.write(service, "p1700000000000", " clé é ").has_value());
  ASSERT_TRUE(store.write(service, "p1700000000000:http", "mot").has_value());
  // A failed read becomes "?", which reports as a mismatch instead of reading a value that is not
  // there.
  EXPECT_EQ(store.read(service, "p1700000000000").value_or("?"), " clé é ");
  EXPECT_EQ(store.read(service, "p1700000000000:http").value_or("?"), "mot");

  // Writing under an existing key must replace it. A second item left behind would still answer
  // the read that follows the removal.
  ASSERT_TRUE(store.write(service, "p1700000000000", "second").has_value());
  EXPECT_EQ(store.read(service, "p1700000000000").value_or("?"), "second");
  // Another service does not see the entry.
  EXPECT_FALSE(store.read("org.other", "p1700000000000").has_value());

  ASSERT_TRUE(store.remove(service, "p1700000000000").has_value());
  EXPECT_FALSE(store.read(service, "p1700000000000").has_value());
  // Removing an absent entry is an error, not a silent success.
  EXPECT_FALSE(store.remove(service, "p1700000000000").has_value());
  // The HTTP entry is its own item.
  EXPECT_EQ(store.read(service, "p1700000000000:http").value_or("?"), "mot");
  ASSERT_TRUE(store.remove(service, "p1700000000000:http").has_value());
}

TEST_F(KeyringTest, ProfileSecretsLiveInTheKeyring) {
  testing::TempDir dir;
  const auto path = dir.path() / "profiles.json";
  ProfileInput in;
  in.kind = ConnectionKind::Webservice;
  in.name = "Boutique";
  in.url = "https://shop.example";
  in.secret = "WSKEY";
  in.http_user = "admin";
  in.http_password = "pw";
  auto saved = store_profile(path, store, in);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  EXPECT_EQ(read_secret(store, saved->id).value_or("?"), "WSKEY");
  EXPECT_EQ(read_http_auth(store, *saved)->second, "pw");
  // profiles.json holds no secret.
  EXPECT_EQ(testing::read_file(path).find("WSKEY"), std::string::npos);
  // `saved` keeps the id and user after the profile is gone, so both secrets can still be looked
  // up and found missing.
  ASSERT_TRUE(remove_profile(path, store, saved->id).has_value());
  EXPECT_EQ(read_secret(store, saved->id).error(),
            vrk::base::AppError::auth("secret introuvable dans le trousseau, ressaisissez-le"));
  EXPECT_FALSE(read_http_auth(store, *saved).has_value());
}

// Run with the session bus pointing nowhere (see CMakeLists.txt).
TEST(NoSecretService, SavingFailsAndNothingIsWritten) {
  if (!std::getenv("KVR_NO_SECRET_SERVICE")) GTEST_SKIP() << "needs a missing session bus";
  testing::TempDir dir;
  SecretServiceStore store;
  const auto path = dir.path() / "profiles.json";
  ProfileInput in;
  in.kind = ConnectionKind::Webservice;
  in.name = "Boutique";
  in.url = "https://shop.example";
  in.secret = "WSKEY";
  auto saved = store_profile(path, store, in);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), vrk::base::AppError::Kind::Server);
  EXPECT_TRUE(saved.error().text().starts_with("trousseau : ")) << saved.error().text();
  EXPECT_FALSE(std::filesystem::exists(path));
  // A missing bus is told apart from a missing entry, whose message starts with "secret
  // introuvable".
  EXPECT_TRUE(read_secret(store, "p1").error().text().starts_with("trousseau : "));
}

}  // namespace
}  // namespace vrk::app
