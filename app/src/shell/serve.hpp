#pragma once
// `kelvaro --serve`: the dispatcher, the page and the events over HTTP on 127.0.0.1,
// behind a random token and Host/Origin checks.

#include <memory>
#include <string>
#include <string_view>

#include "app.hpp"
#include "dispatcher.hpp"

namespace vrk::app::shell {

class ServeBridge {
public:
  ServeBridge(AppHandle app, const CommandTable& table);
  ~ServeBridge();
  ServeBridge(const ServeBridge&) = delete;
  ServeBridge& operator=(const ServeBridge&) = delete;

  // Binds 127.0.0.1:port (0 picks a free one) and serves on a thread of its own.
  vrk::base::Result<int> start(int port);
  void stop();
  const std::string& token() const;
  int port() const;
  // Sends one server-sent event to every open event stream.
  void emit(std::string_view name, const std::string& payload);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes as lower-case hex.
std::string random_token();

}  // namespace vrk::app::shell
