// Runs against a real gnome-keyring-daemon (see run-keyring.sh); skipped elsewhere.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/credentials.hpp"

namespace vrk::app {
namespace {

class KeyringTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("KVR_KEYRING_SESSION")) GTEST_SKIP() << "needs run-keyring.sh";
  }
  SecretServiceStore store;
  const std::string service = "com.tarnwick.vrkbridge";
};

TEST_F(KeyringTest, SavesReadsReplacesAndDeletesASecret) {
  ASSERT_TRUE(store.open(service, "p1700000000000").has_value());
  ASSERT_TRUE(store.write(service, "p1700000000000", " clé é ").has_value());
  ASSERT_TRUE(store.write(service, "p1700000000000:http", "mot").has_value());
  EXPECT_EQ(store.read(service, "p1700000000000").value_or("?"), " clé é ");
  EXPECT_EQ(store.read(service, "p1700000000000:http").value_or("?"), "mot");

  ASSERT_TRUE(store.write(service, "p1700000000000", "second").has_value());
  EXPECT_EQ(store.read(service, "p1700000000000").value_or("?"), "second");
  // Another service does not see the entry.
  EXPECT_FALSE(store.read("org.other", "p1700000000000").has_value());

  ASSERT_TRUE(store.remove(service, "p1700000000000").has_value());
  EXPECT_FALSE(store.read(service, "p1700000000000").has_value());
  EXPECT_FALSE(store.remove(service, "p1700000000000").has_value());
  // The HTTP entry is its own item.
  EXPECT_EQ(store.read(service, "p1700000000000:http").value_or("?"), "mot");
  ASSERT_TRUE(store.remove(service, "p1700000000000:http").has_value());
}

}  // namespace
}  // namespace vrk::app
