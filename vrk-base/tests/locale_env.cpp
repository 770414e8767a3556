// Every test binary of this library runs under the locale of its environment, so that the
// run with LC_ALL=fr_FR.UTF-8 (a decimal comma) shows nothing depends on the C locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <stdexcept>

namespace {

class EnvironmentLocale : public ::testing::Environment {
public:
  void SetUp() override {
    std::setlocale(LC_ALL, "");
    try {
      std::locale::global(std::locale(""));
    } catch (const std::runtime_error&) {
      // Locale not installed: the C locale stays; the check below then fails the French run.
    }
  }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new EnvironmentLocale);

TEST(LocaleTest, FrenchRunReallyUsesADecimalComma) {
  const char* all = std::getenv("LC_ALL");
  if (all == nullptr || std::strncmp(all, "fr_FR", 5) != 0) GTEST_SKIP() << "not the French run";
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
}

}  // namespace
