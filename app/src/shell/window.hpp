#pragma once
// The desktop window: GTK 3 and WebKitGTK, the embedded page at vrk-app://localhost/,
// commands through a script message handler with reply, events by script evaluation.
// Everything here runs on the main thread, except `emit`, which any thread may call.

#include <memory>
#include <string>
#include <string_view>

#include "app.hpp"
#include "dispatcher.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace vrk::app::shell {

inline constexpr std::string_view app_origin = "vrk-app://localhost";

// Opens the display; the error is GTK's explanation.
bool init_gtk(std::string& error);

// Registers "vrk-app" and "vrk-thumb" on the default web context; once per process.
void register_schemes(const AppHandle& app);

class Window {
public:
  Window(AppHandle app, const CommandTable& table);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void load_page();
  GtkWidget* widget() const;
  WebKitWebView* view() const;
  void emit(std::string_view name, const std::string& payload);

private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The script that gives the page the program version and its event dispatcher.
std::string startup_script();

}  // namespace vrk::app::shell
