/*
 * Shows the embedded page in a GTK window and joins it to the program. register_schemes installs
 * the handlers that answer page and thumbnail requests, so it has to run before load_page. Page
 * calls reach on_message, go through the command table and are answered by a Responder that posts
 * back to the main loop, where the GTK and WebKit objects are used. Events go the other way: emit
 * posts a script that calls the dispatcher startup_script put on the page.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets.hpp"
#include "catalog/thumbnails.hpp"
#include "shell/main_loop.hpp"
#include "version.hpp"

namespace vrk::app::shell {

namespace {

// Yields a quoted and escaped literal, fit to be pasted into script source or sent as an error
// value.
std::string json_string(std::string_view s) { return vrk::base::write_json_value(Json(std::string(s))); }

// "text/html; charset=utf-8" gives "text/html"; without a semicolon, find returns npos and the
// whole text stays.
std::string_view bare_mime(std::string_view mime) { return mime.substr(0, mime.find(';')); }

void finish(WebKitURISchemeRequest* request, int status, std::string_view mime, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  // The body moves to the heap and is lent to the GBytes, whose free function deletes it when the
  // last reference goes, which may be after this function has returned.
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (!mime.empty()) webkit_uri_scheme_response_set_content_type(response, std::string(bare_mime(mime)).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace what the response knew, so they carry the type too.
  if (!mime.empty()) soup_message_headers_append(h, "Content-Type", std::string(mime).c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  // The response takes ownership of h, which is why h is not released with the other objects
  // below.
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_app_asset(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const EmbeddedAsset* asset = nullptr;
  // The slash after the origin keeps out a host that merely begins with the same letters. The
  // asset then stays null, and a failed inflate ends in the same 404.
  if (uri.starts_with(std::string(app_origin) + "/")) asset = find_asset(webkit_uri_scheme_request_get_path(request));
  auto body = asset ? inflate_asset(*asset) : std::nullopt;
  if (!body) return finish(request, 404, "text/plain", {}, {});
  finish(request, 200, asset->mime, std::move(*body),
         {{"Content-Security-Policy", std::string(content_security_policy())},
          {"X-Content-Type-Options", "nosniff"}});
}

void serve_thumb(WebKitURISchemeRequest* request, gpointer data) {
  const AppHandle& app = *static_cast<AppHandle*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  constexpr std::string_view origin = "vrk-thumb://localhost";
  if (!uri.starts_with(origin)) return finish(request, 404, "text/plain", {}, {});
  std::string rest = uri.substr(origin.size());
  // The answer comes through a callback that may run after this function returns, so the request
  // is held until the posted task has finished it.
  g_object_ref(request);
  thumb_protocol_handler(app, rest, [request](ThumbResponse r) {
    post_to_main_loop([request, r = std::move(r)]() mutable {
      std::vector<std::pair<std::string, std::string>> headers;
      if (!r.cache_control.empty()) headers.emplace_back("Cache-Control", r.cache_control);
      finish(request, r.status, r.content_type, std::move(r.body), headers);
      g_object_unref(request);
    });
  });
}

// Ignores case, so "HTTPS:" matches; the length is tested first because a string_view promises no
// terminator to stop the comparison.
bool external_scheme(std::string_view uri) {
  for (std::string_view s : {"http:", "https:", "mailto:", "tel:"})
    if (uri.size() >= s.size() && g_ascii_strncasecmp(uri.data(), s.data(), s.size()) == 0) return true;
  return false;
}

}  // namespace

// gtk_init_check returns false where gtk_init would end the process, which lets the caller report
// the error.
bool init_gtk(std::string& error) {
  if (gtk_init_check(nullptr, nullptr)) return true;
  const char* display = g_getenv("DISPLAY");
  error = std::string("impossible d'ouvrir l'affichage ") + (display ? display : "(DISPLAY absent)");
  return false;
}

void register_schemes(const AppHandle& app) {
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"vrk-app", "vrk-thumb"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "vrk-app", serve_app_asset, nullptr, nullptr);
  // The context owns this copy of the handle and deletes it through the destroy callback;
  // serve_thumb only borrows it.
  webkit_web_context_register_uri_scheme(context, "vrk-thumb", serve_thumb, new AppHandle(app),
                                         [](gpointer p) { delete static_cast<AppHandle*>(p); });
}

// slice() walks a copy, so a listener may remove itself while being called, and the try keeps one
// that throws from stopping the rest. An event without listeners finds an empty list.
std::string startup_script() {
  return "window.__kelvaro = { version: " + json_string(program_version()) +
         ", transport: \"window\", listeners: {}, emit(name, payload) {"
         " for (const fn of (this.listeners[name] || []).slice()) {"
         " try { fn(payload); } catch (e) { console.error(e); } } } };";
}

struct Window::Impl {
  AppHandle app;
  const CommandTable& table;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Cleared first in the destructor, so an event task that can still lock Impl leaves the view
  // alone.
  bool alive = true;

  Impl(AppHandle a, const CommandTable& t) : app(std::move(a)), table(t) {}

  // One page call; the reply is answered later, on the main thread.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The references taken here on the context and the reply are dropped in the posted task, so
    // respond must be called exactly once for each message.
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);
    Responder respond = [reply, context](bool ok, std::string value) {
      post_to_main_loop([reply, context, text = envelope(ok, value)] {
        // The envelope goes as its text: the page reads a long list's rows a slice at a time
        // instead of in one pass here.
        JSCValue* v = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    };
    // Stays null when the message has no JSON form or does not parse, and the object test below
    // then refuses it.
    Json parsed;
    char* text = jsc_value_to_json(message, 0);
    if (text) {
      if (auto value = vrk::base::parse_json_value_body(text)) parsed = std::move(*value);
    }
    g_free(text);
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
      respond(false, json_string("message invalide : {cmd, args} attendu"));
      return TRUE;
    }
    std::string cmd = parsed["cmd"].get<std::string>();
    // Moved, not copied: an import file is one argument of up to 70 MB.
    Json args = parsed.contains("args") ? std::move(parsed["args"]) : Json();
    // cmd and respond are copied into the call because both are needed again when dispatch_command
    // returns false.
    Call call{cmd, std::move(args), respond};
    if (!dispatch_command(self->table, self->app, std::move(call))) respond(false, not_found_rejection(cmd));
    return TRUE;
  }

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer) {
    // FALSE leaves responses to WebKit's default handling. The other decision types carry a
    // navigation decision, which the cast below relies on.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A new-window request fails this test even for the page's own origin, so it falls through to
    // the ignore below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(std::string(app_origin) + "/")) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Leaving the page's origin: links the user follows open in the desktop's handler.
    if (webkit_navigation_action_is_user_gesture(action) && external_scheme(uri))
      g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Clipboard access is the one permission granted; returning TRUE tells WebKit that the request
    // has been decided.
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
  }
};

Window::Window(AppHandle app, const CommandTable& table) : impl_(std::make_shared<Impl>(std::move(app), table)) {
  Impl& d = *impl_;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start so that window.__kelvaro exists before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(startup_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive without a receiver. The
  // detail after "::" must equal the registered name.
  g_signal_connect(content, "script-message-with-reply-received::kelvaro", G_CALLBACK(Impl::on_message), &d);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "kelvaro", nullptr);

  d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  // The view holds its own reference to the content manager from here on.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(d.view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  g_signal_connect(d.view, "decide-policy", G_CALLBACK(Impl::on_policy), nullptr);
  g_signal_connect(d.view, "permission-request", G_CALLBACK(Impl::on_permission), nullptr);

  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d.window), "Kelvaro");
  gtk_window_set_default_size(GTK_WINDOW(d.window), 1440, 900);
  GdkGeometry hints{};
  hints.min_width = 1100;
  hints.min_height = 700;
  gtk_window_set_geometry_hints(GTK_WINDOW(d.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
  // GTK owns a toplevel and lets go of it when it is destroyed; this extra reference keeps the
  // pointer valid until the destructor releases it.
  g_object_ref(d.window);
  gtk_widget_show_all(d.window);
}

Window::~Window() {
  impl_->alive = false;
  gtk_widget_destroy(impl_->window);
  g_object_unref(impl_->window);
}

void Window::load_page() { webkit_web_view_load_uri(impl_->view, (std::string(app_origin) + "/index.html").c_str()); }

GtkWidget* Window::widget() const { return impl_->window; }
WebKitWebView* Window::view() const { return impl_->view; }

void Window::emit(std::string_view name, const std::string& payload) {
  // The payload goes in as it is and so must already be valid JSON, while the name is quoted here:
  // "x" and {} give emit("x", {}). The leading test makes the script do nothing on a page without
  // the dispatcher.
  std::string script = "window.__kelvaro && window.__kelvaro.emit(" + json_string(name) + ", " + payload + ");";
  // Weak, so a queued event neither prolongs the life of Impl nor touches it once it has gone.
  std::weak_ptr<Impl> weak = impl_;
  post_to_main_loop([weak, script = std::move(script)] {
    auto d = weak.lock();
    if (!d || !d->alive) return;
    webkit_web_view_evaluate_javascript(d->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace vrk::app::shell
