/*
 * Hands files to the desktop through GIO. Paths become file URIs, which go either to the default
 * application or, over the session bus, to the file manager. When the bus or the file manager
 * fails, opening the parent folder takes its place, and only that last attempt's error is
 * reported.
 */
#include "platform/files.hpp"

#include <gio/gio.h>

#include <string>

namespace vrk::app::platform {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Status;

namespace {

std::string file_uri(const std::filesystem::path& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(f);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(f);
  return out;
}

Status launch(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
  std::string text = err ? err->message : "échec";
  if (err) g_error_free(err);
  return fail(AppError::server(text));
}

}  // namespace

Status open_path(const std::filesystem::path& path) { return launch(file_uri(path)); }

Status show_in_folder(const std::filesystem::path& path) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus) {
    const std::string uri = file_uri(path);
    const char* uris[] = {uri.c_str(), nullptr};
    // Blocks the calling thread until the reply, for at most 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  // Set by a failed connection or a failed call, never both, since the call needs the connection.
  if (err) g_error_free(err);
  return launch(file_uri(path.parent_path()));
}

}  // namespace vrk::app::platform
