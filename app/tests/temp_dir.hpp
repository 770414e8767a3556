#pragma once
// A fresh folder per test, removed afterwards; HOME and the XDG folders point into it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vrk::app::testing {

class TempDir {
public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvr-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    ::setenv("HOME", (path_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ / "home/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path_ / "home/.config").c_str(), 1);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace vrk::app::testing
