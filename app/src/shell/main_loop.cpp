/*
 * Moves a callable to the heap, where GLib runs it once and then deletes it.
 */
#include "shell/main_loop.hpp"

#include <glib.h>

namespace vrk::app::shell {

void post_to_main_loop(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // When the calling thread already owns the default context, fn runs inline, before this returns.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vrk::app::shell
