/*
 * Reads the command line and runs one of four modes: print the version, install an archive, serve
 * a local bridge, or show the window. The last two follow the same path: build the App, lock its
 * data folder, set it up, connect its event sink, then run a main loop on this thread until a
 * signal or the closed window ends it. On the way out the sink is disconnected first, because it
 * refers to the bridge or window that is about to go.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "dispatcher.hpp"
#include "platform/dirs.hpp"
#include "platform/user_install.hpp"
#include "setup.hpp"
#include "shell/main_loop.hpp"
#include "shell/serve.hpp"
#include "shell/window.hpp"
#include "updates/check.hpp"
#include "updates/install.hpp"
#include "version.hpp"

namespace {

using namespace vrk::app;

struct Options {
  bool version = false;
  std::optional<int> serve_port;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> install;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--version") {
      o.version = true;
    } else if (a == "--serve" && i + 1 < argc) {
      std::string_view p = argv[++i];
      int port = -1;
      auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
      // The whole text must be a number from 0 to 65535: "80a" stops before the end, "70000" is
      // out of range, and both refuse the command line.
      if (ec != std::errc{} || end != p.data() + p.size() || port < 0 || port > 65535) return std::nullopt;
      o.serve_port = port;
    } else if (a == "--data-dir" && i + 1 < argc) {
      o.data_dir = std::filesystem::absolute(argv[++i]);
    } else if (a == "--install" && i + 1 < argc) {
      o.install = std::filesystem::absolute(argv[++i]);
    } else {
      // An option without its value, such as a final --serve, also ends here.
      return std::nullopt;
    }
  }
  // Installing opens no data folder and no window.
  if (o.install && (o.version || o.serve_port || o.data_dir)) return std::nullopt;
  return o;
}

AppHandle make_app(const Options& o) {
  DataDirResolver resolver = platform::data_dir;
  // The lambda holds its own copy of the path, so the resolver does not depend on the Options
  // object.
  if (o.data_dir) resolver = [dir = *o.data_dir]() -> vrk::base::Result<std::filesystem::path> { return dir; };
  return std::make_shared<App>(shell::post_to_main_loop, std::move(resolver));
}

[[noreturn]] void setup_failed(const std::string& text) {
  std::fprintf(stderr, "la mise en place de l'application a échoué : %s\n", text.c_str());
  std::exit(1);
}

// One program per data folder: a second one stops here, before set-up and before any
// window, with the refusal alone.
void lock_or_stop(App& app) {
  auto locked = lock_data_dir(app);
  if (locked) return;
  // Only a folder held by another program gets the bare refusal; other lock errors are reported as
  // a failed set-up.
  if (!locked.error().held_elsewhere) setup_failed(locked.error().text);
  std::fprintf(stderr, "%s\n", locked.error().text.c_str());
  std::exit(1);
}

int run_serve(const Options& o) {
  AppHandle app = make_app(o);
  lock_or_stop(*app);
  if (auto ok = setup_app(app); !ok) setup_failed(ok.error());
  shell::ServeBridge bridge(app, program_commands());
  auto port = bridge.start(*o.serve_port);
  if (!port) {
    std::fprintf(stderr, "échec du démarrage du pont local : %s\n",
                 vrk::base::app_error_display(port.error()).c_str());
    return 1;
  }
  app->set_event_sink([&bridge](std::string_view name, const std::string& payload) { bridge.emit(name, payload); });

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // GLib runs this from the main loop, not inside the signal handler, so quitting the loop here is
  // allowed.
  auto quit = [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  };
  // Before the start lines: whoever reads them may stop the bridge at once.
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  // The port is the one start() answered, not the one asked for. std::endl flushes, so a reader on
  // a pipe gets both lines before the loop blocks.
  std::cout << "127.0.0.1:" << *port << "\ntoken=" << bridge.token() << std::endl;
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  app->set_event_sink(nullptr);
  bridge.stop();
  app->shutdown();
  return 0;
}

int run_install(const std::filesystem::path& archive) {
  auto installed = platform::install_from_archive(archive, builtin_update_key());
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().text().c_str());
    return 1;
  }
  std::printf("Kelvaro %s installé : %s\n", installed->version.c_str(), installed->launcher.c_str());
  return 0;
}

int run_window(const Options& o) {
  std::string error;
  if (!shell::init_gtk(error)) {
    std::fprintf(stderr, "échec du démarrage de WebKitGTK : %s\n", error.c_str());
    return 1;
  }
  AppHandle app = make_app(o);
  lock_or_stop(*app);
  shell::register_schemes(app);
  // Declared outside the posted lambda so that the window outlives it and is still there for the
  // steps after gtk_main(). The lambda's references stay valid because gtk_main() runs within this
  // function.
  std::unique_ptr<shell::Window> window;
  // As soon as the loop runs: the window, then set-up, then the page and its commands.
  shell::post_to_main_loop([&] {
    window = std::make_unique<shell::Window>(app, program_commands());
    g_signal_connect(window->widget(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (auto ok = setup_app(app); !ok) setup_failed(ok.error());
    // The sink holds a plain pointer to the window, hence the order at the end: sink cleared, App
    // shut down, and only then the window released.
    app->set_event_sink([w = window.get()](std::string_view name, const std::string& payload) { w->emit(name, payload); });
    window->load_page();
    install_at_start(app);
  });
  gtk_main();
  app->set_event_sink(nullptr);
  app->shutdown();
  window.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage : kelvaro [--serve PORT] [--data-dir DOSSIER] | --version | --install FICHIER.zip\n");
    // 2 marks a refused command line; failures while running return 1.
    return 2;
  }
  if (options->version) {
    std::printf("kelvaro %s\n", std::string(program_version()).c_str());
    return 0;
  }
  if (options->install) return run_install(*options->install);
  return options->serve_port ? run_serve(*options) : run_window(*options);
}
