#pragma once
// Temp folders with HOME and the XDG variables pointed into them, and a headless call.

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "app.hpp"
#include "dispatcher.hpp"

namespace vrk::app::testing {

class TempHome {
public:
  TempHome() {
    char tmpl[] = "/tmp/kvr-app-XXXXXX";
    root_ = mkdtemp(tmpl);
    for (auto [var, sub] : {std::pair{"HOME", ""}, {"XDG_DATA_HOME", ".local/share"}, {"XDG_CONFIG_HOME", ".config"}}) {
      auto p = root_ / sub;
      std::filesystem::create_directories(p);
      setenv(var, p.c_str(), 1);
    }
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / ".local/share"; }

private:
  std::filesystem::path root_;
};

struct Answer {
  bool ok = false;
  std::string value;
};

// A call whose answer lands in a future; main-thread posts run at once.
struct HeadlessCall {
  std::promise<Answer> promise;
  std::future<Answer> future = promise.get_future();
  Call make(std::string cmd, Json args) {
    return Call{std::move(cmd), std::move(args),
                [this](bool ok, std::string value) { promise.set_value(Answer{ok, std::move(value)}); }};
  }
};

inline AppHandle headless_app(const std::filesystem::path& data_dir) {
  return std::make_shared<App>([](std::function<void()> fn) { fn(); },
                               [data_dir]() -> vrk::base::Result<std::filesystem::path> { return data_dir; });
}

}  // namespace vrk::app::testing
