#pragma once
// The program's dispatcher in a home of its own, with one profile on a fake shop opened: for
// the benchmarks that time a command as the page calls it.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "current.hpp"
#include "dispatcher.hpp"
#include "platform/credentials.hpp"
#include "platform/downloads.hpp"
#include "setup.hpp"
#include "temp_folder.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::bench {

class DispatchedSession {
 public:
  explicit DispatchedSession(std::vector<std::string> shop_args = {}) : shop(std::move(shop_args)) {
    setenv("HOME", folder.file("home").c_str(), 1);
    setenv("XDG_DATA_HOME", folder.file("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", folder.file("config").c_str(), 1);
    data_dir = folder.file("data") / "kelvaro";
    const auto dir = data_dir;
    app = std::make_shared<app::App>([](std::function<void()> fn) { fn(); },
                                     [dir]() -> base::Result<std::filesystem::path> { return dir; });
    if (!app::setup_app(app)) error = "setup";
    app->manage<app::CredentialStore>(std::make_shared<app::MemoryCredentialStore>());
    // Written files are not shown: no file manager during a run.
    app->manage(std::make_shared<app::FileReveal>(app::FileReveal{[](const std::filesystem::path&) {}}));
  }

  ~DispatchedSession() {
    if (app) app->shutdown();
  }
  DispatchedSession(const DispatchedSession&) = delete;
  DispatchedSession& operator=(const DispatchedSession&) = delete;

  std::pair<bool, std::string> call(const std::string& cmd, app::Json args = app::Json::object()) {
    std::promise<std::pair<bool, std::string>> done;
    auto answer = done.get_future();
    app::Call c{cmd, std::move(args), [&done](bool ok, std::string value) {
                  done.set_value({ok, std::move(value)});
                }};
    if (!app::dispatch_command(app::program_commands(), app, std::move(c))) return {false, "unknown"};
    return answer.get();
  }
  // A failed step is kept in `error`, for the benchmark to skip with.
  bool step(const std::string& cmd, app::Json args, std::string* value = nullptr) {
    auto r = call(cmd, std::move(args));
    if (!r.first && error.empty()) error = cmd + ": " + r.second.substr(0, 200);
    if (value) *value = std::move(r.second);
    return r.first;
  }
  // Saves the profile; `before_open` may fill its cache files, then the shop is opened.
  void open(const std::function<void(const std::filesystem::path& cache_dir, const std::string& id)>&
                before_open = {}) {
    if (!error.empty()) return;
    const app::Json input = {{"input",
                              {{"id", nullptr},
                               {"kind", "webservice"},
                               {"name", "Banc"},
                               {"url", shop.url},
                               {"clientId", ""},
                               {"secret", shop.api_key},
                               {"station", "Banc"},
                               {"devInsecureTls", true},
                               {"httpUser", ""},
                               {"httpPassword", nullptr}}}};
    std::string saved;
    if (!step("save_profile", input, &saved)) return;
    profile_id = app::Json::parse(saved).value("id", "");
    const auto cache_dir = data_dir / "cache";
    std::filesystem::create_directories(cache_dir);
    if (before_open) before_open(cache_dir, profile_id);
    step("catalog_open", {{"profileId", profile_id}});
  }
  std::shared_ptr<app::ShopSession> session() { return app->state<app::Current>()->get(); }

  testing::FakeShop shop;
  TempFolder folder;
  std::filesystem::path data_dir;
  app::AppHandle app;
  std::string profile_id;
  std::string error;
};

}  // namespace vrk::bench
