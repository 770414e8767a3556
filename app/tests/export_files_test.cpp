// The export folder writer and the CSV cell of the user's exports.
#include <gtest/gtest.h>

#include "csv_export.hpp"
#include "platform/downloads.hpp"
#include "temp_dir.hpp"
#include "test_support.hpp"

namespace vrk::app {
namespace {

TEST(CsvCell, QuotesOnlyForSeparatorsAndQuotesAndDisarmsFormulas) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text, with commas\tand tabs ", "plain text, with commas\tand tabs "},
      {"a;b", "\"a;b\""},
      {"x\"y", "\"x\"\"y\""},
      {"a\r\nb", "a  b"},
      {"a\nb\rc", "a b c"},
      {"-2", "'-2"},
      {"+33 1 23", "'+33 1 23"},
      {"=SUM(A1:A9)", "'=SUM(A1:A9)"},
      {"@cmd", "'@cmd"},
      {"=a;\"b\"", "\"'=a;\"\"b\"\"\""},
      {" =x", " =x"},
      {"a-b", "a-b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_cell(in), out) << in;
}

class SaveToDownloadsTest : public ::testing::Test {
protected:
  void SetUp() override {
    app->manage(std::make_shared<FileReveal>(FileReveal{[this](const std::filesystem::path& p) { shown.push_back(p); }}));
  }
  testing::TempHome home;
  AppHandle app = testing::headless_app(home.root());
  std::vector<std::filesystem::path> shown;
};

TEST_F(SaveToDownloadsTest, WritesTheMarkAndTheTextIntoTheProductFolder) {
  testing::write_file(home.root() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  const auto folder = home.root() / "Téléchargements" / "Kelvaro";
  auto empty = save_to_downloads(*app, "vide.csv", "");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, folder / "vide.csv");
  EXPECT_EQ(testing::read_file(*empty), "\xEF\xBB\xBF");
  auto marked = save_to_downloads(*app, "vide.csv", "\xEF\xBB\xBFx");
  ASSERT_TRUE(marked);
  EXPECT_EQ(testing::read_file(*marked), "\xEF\xBB\xBF\xEF\xBB\xBFx");
  EXPECT_EQ(shown, (std::vector<std::filesystem::path>{folder / "vide.csv", folder / "vide.csv"}));

  // A name that would leave the folder is refused before anything is written.
  for (const char* name : {"../x.csv", "a/b.csv", "", ".", ".."}) {
    auto refused = save_to_downloads(*app, name, "x");
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), vrk::base::AppError::server("nom de fichier invalide"));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
}  // namespace vrk::app
