// The real window under a virtual display: the embedded page, commands, events, a screenshot.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "activity.hpp"
#include "assets.hpp"
#include "commands/families.hpp"
#include "current.hpp"
#include "setup.hpp"
#include "shell/main_loop.hpp"
#include "shell/window.hpp"
#include "vrk/testing/paths.hpp"

namespace vrk::app {
namespace {

namespace fs = std::filesystem;

// Spins the main loop until done() or the time is up.
template <class F>
bool spin_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // A steady clock keeps the limit right if the system time is changed during the run.
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds without running
  // the loop at all. A condition that calls js() spins the loop again inside itself, so the total
  // time can exceed the limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE makes the iteration return at once when nothing is pending; a blocking one could sit
    // past the deadline. The short sleep below keeps the wait from using a whole core.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// The application and its temporary folder are shared by the whole suite, while each test gets its
// own command table and window. State set in the application by one test is therefore still there
// for the next.
class WindowTest : public ::testing::Test {
protected:
  // One application per process, as in the program: the schemes keep its handle.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(shell::init_gtk(error)) << error;
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kvr-window-XXXXXX";
    root = mkdtemp(tmpl);
    // The variables are set before the application is built, so that what reads them from then on
    // lands in the temporary folder and not in the user's own.
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    app = std::make_shared<App>(shell::post_to_main_loop, [dir = root / "data" / "kvr"]()
                                                              -> vrk::base::Result<fs::path> { return dir; });
    shell::register_schemes(app);
    ASSERT_TRUE(setup_app(app).has_value());
  }
  // The application is shut down before its folder is deleted, so that it is not left working on
  // files that have gone.
  static void TearDownTestSuite() {
    app->shutdown();
    fs::remove_all(root);
  }

  void SetUp() override {
    // Starts from the program's real commands and adds two of the test's own, so that replies can
    // be checked without depending on a real command's result.
    table = program_commands();
    // Gives its argument back unchanged, and passes on the argument error when value is missing;
    // the command test uses both paths.
    table.async("echo", [](Ctx& c) -> vrk::base::Result<RawJson> {
      auto value = c.arg<Json>("value");
      if (!value) return vrk::base::fail(value.error());
      return json_value_response(*value);
    });
    table.sync("refuse", [](Ctx&) -> vrk::base::Result<RawJson> {
      return vrk::base::fail(vrk::base::AppError::validation("aucune boutique ouverte"));
    });
    window = std::make_unique<shell::Window>(app, table);
    // The sink holds a plain pointer to the window, which is why TearDown removes the sink before
    // it destroys the window.
    app->set_event_sink([w = window.get()](std::string_view n, const std::string& p) { w->emit(n, p); });
    bool loaded = false;
    // The handlers are connected before load_page() so that no signal is missed. The plus sign
    // turns the lambda into the plain function pointer that G_CALLBACK needs, and state travels
    // through the data pointer instead of a capture.
    g_signal_connect(window->view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &loaded);
    std::string failed;
    // WebKit reports a load as finished after a failure too, so loaded alone does not prove
    // success; the text kept here tells the two apart.
    g_signal_connect(window->view(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* e, gpointer d) -> gboolean {
                       *static_cast<std::string*>(d) = std::string(uri) + ": " + e->message;
                       // FALSE lets WebKit's default handling of the failure continue.
                       return FALSE;
                     }),
                     &failed);
    window->load_page();
    ASSERT_TRUE(spin_until([&] { return loaded; }));
    // Both flags are locals of SetUp. Without this, a later load, such as the one the navigation
    // test tries, would write through pointers to a frame that is gone. The match is on the data
    // pointer, hence one call per flag.
    g_signal_handlers_disconnect_matched(window->view(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loaded);
    g_signal_handlers_disconnect_matched(window->view(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &failed);
    ASSERT_EQ(failed, "");
    // "Load finished" can come before the page's own script has taken over the native hooks;
    // a test that patched them sooner would watch a document that is about to be replaced.
    std::optional<Json> ready;
    // The script is run again on every round until it gives true. Checking the address as well as
    // the ready state rules out an initial blank document, which can also count as complete.
    ASSERT_TRUE(spin_until([&] {
      ready = js("return document.readyState === 'complete' && location.href === 'vrk-app://localhost/index.html'"
                 " && document.body.innerText.trim().length > 0;");
      return ready && *ready == Json(true);
    })) << (ready ? ready->dump() : "no answer");
  }

  void TearDown() override {
    app->set_event_sink(nullptr);
    // Lets events already queued run while the window still exists, for at most two seconds, since
    // a busy page might never leave the queue empty.
    spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(2));
    window.reset();
  }

  // Runs an async function body in the page and returns its value as JSON.
  std::optional<Json> js(const std::string& body) {
    // The result shared by the waiting function and the callback. done is separate from value
    // because a failed script finishes without a value.
    struct Out {
      bool done = false;
      std::optional<Json> value;
    };
    // Held by the callback too: a script that outlives its wait must not write to a gone frame.
    auto* out = new std::shared_ptr<Out>(std::make_shared<Out>());
    // A second owner for this function. The heap-allocated one belongs to the callback, which
    // deletes it; whichever side ends last frees the result.
    std::shared_ptr<Out> mine = *out;
    // The body runs as an async function, so a promise it awaits is settled before the callback
    // comes. No script world is named, so it runs in the page's own and sees the page's globals.
    webkit_web_view_call_async_javascript_function(
        window->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer d) {
          auto* held = static_cast<std::shared_ptr<Out>*>(d);
          Out* o = held->get();
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
          if (v) {
            // An undefined result has no JSON form and becomes JSON null. The parser is told not
            // to throw, because an exception must not cross the C code that called this callback.
            char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
            o->value = text ? Json::parse(text, nullptr, false) : Json();
            g_free(text);
            g_object_unref(v);
          } else {
            // A script that throws fails the running test here, without stopping it, and the
            // caller gets an empty optional.
            ADD_FAILURE() << (err ? err->message : "script failed");
            if (err) g_error_free(err);
          }
          o->done = true;
          delete held;
        },
        out);
    // An empty optional means that the script failed or that the time ran out; a script that
    // returned nothing gives JSON null instead.
    if (!spin_until([&] { return mine->done; })) return std::nullopt;
    return mine->value;
  }

  static inline fs::path root;
  static inline AppHandle app;
  CommandTable table;
  std::unique_ptr<shell::Window> window;
};

TEST_F(WindowTest, PageLoadsFromTheBundleWithVersionAndPlaceholderCall) {
  EXPECT_EQ(std::string(webkit_web_view_get_uri(window->view())), "vrk-app://localhost/index.html");
  EXPECT_EQ(js("return window.__kelvaro.version + ' ' + window.__kelvaro.transport;"), Json("0.3.7 window"));
  // The page's own scripts ran under the policy and drew something.
  std::optional<Json> answer;
  // Either page may be built into the program. The placeholder shows the reply to a command, which
  // can be checked exactly; for the real page the test only asks that some text is drawn.
  if (assets_are_placeholder()) {
    ASSERT_TRUE(spin_until([&] {
      answer = js("return document.getElementById('answer').textContent;");
      // The ellipsis is what the element is treated as showing until the reply has been written.
      return answer && answer->get<std::string>() != "…";
    }));
    // The placeholder asks for the requirements; the answer is the command's own value.
    const Json reply = Json::parse(answer->get<std::string>());
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_TRUE(reply["ok"].is_object()) << reply.dump();
  } else {
    ASSERT_TRUE(spin_until([&] {
      answer = js("return document.body.innerText.trim().length;");
      return answer && answer->is_number() && answer->get<int>() > 0;
    }));
  }
  // The condition is never true, so this runs the loop for the full second.
  spin_until([] { return false; }, std::chrono::seconds(1));  // let the frame reach the screen
  const fs::path shots = fs::path(::vrk::testing::paths::shot_dir);
  fs::create_directories(shots);
  // Captures the whole virtual screen with ImageMagick's import, so the test fails where that tool
  // is not installed. The size check after it is only a floor against an empty file, not a
  // comparison of pictures.
  const std::string cmd = "import -window root " + (shots / "window.png").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_GT(fs::file_size(shots / "window.png"), 1000u);
}

TEST_F(WindowTest, CommandsResolveAndRejectThroughTheReply) {
  // The reply is the envelope's text, which the page reads itself.
  const auto post = [&](const std::string& message) {
    // The message is pasted in as JavaScript source, not JSON, hence the unquoted keys in the
    // calls. A reply that is not a string is wrapped as notText, so the comparison fails and shows
    // what came back.
    return js("const r = await window.webkit.messageHandlers.kelvaro.postMessage(" + message +
              "); return typeof r === 'string' ? JSON.parse(r) : {notText: r};");
  };
  EXPECT_EQ(post("{cmd: 'echo', args: {value: {a: [1, 'é']}}}"), (Json{{"ok", {{"a", {1, "é"}}}}}));
  // A refusal also resolves the promise: the error is in the envelope under err. It is an object
  // with kind and detail for the command's own errors, and a plain string for an unknown command
  // or bad arguments.
  EXPECT_EQ(post("{cmd: 'refuse', args: {}}"),
            (Json{{"err", {{"kind", "Validation"}, {"detail", "aucune boutique ouverte"}}}}));
  EXPECT_EQ(post("{cmd: 'nope', args: {}}"), (Json{{"err", "Command nope not found"}}));
  // Leaving args out altogether is reported as the missing key, just as an empty args would be
  // expected to lack it.
  EXPECT_EQ(post("{cmd: 'echo'}"),
            (Json{{"err", "invalid args `value` for command `echo`: command echo missing required key value"}}));
}

TEST_F(WindowTest, EventsReachThePageListeners) {
  // Watch what the native side hands to the page's dispatcher, whichever page it is.
  ASSERT_TRUE(js("window.__got = null; const k = window.__kelvaro; const prev = k.emit.bind(k);"
                 " k.emit = (n, p) => { if (n === 'activity') window.__got = p; return prev(n, p); }; return 1;"));
  // The activity goes through the application's event sink to the window's emit and from there to
  // the page's dispatcher. The wrapper installed above still calls the previous one, so the page's
  // own listeners keep working.
  start_activity(*app, "sales", "Commandes et clients");
  std::optional<Json> got;
  ASSERT_TRUE(spin_until([&] {
    got = js("return window.__got;");
    return got && !got->is_null();
  })) << js("return location.href + ' ' + document.readyState + ' ' + typeof window.__got;").value_or(Json()).dump();
  // The payload is a list of activities even when only one is running.
  ASSERT_TRUE(got->is_array());
  EXPECT_EQ((*got)[0]["kind"], "sales");
  EXPECT_EQ((*got)[0]["label"], "Commandes et clients");
}

TEST_F(WindowTest, NavigationStaysOnTheAppOriginAndThumbnailsAre404) {
  js("location.href = 'https://example.invalid/'; return 1;");
  // A refused navigation gives no signal to wait for, so the loop runs for a fixed 300 ms before
  // the address is checked.
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(std::string(webkit_web_view_get_uri(window->view())).starts_with("vrk-app://localhost/"));
  // Both image events resolve the promise; with onload alone, a refused picture would leave the
  // script waiting until js() gives up.
  EXPECT_EQ(js("return await new Promise(r => { const i = new Image(); i.onload = () => r('load');"
               " i.onerror = () => r('error'); i.src = 'vrk-thumb://localhost/p1/12'; });"),
            Json("error"));
  EXPECT_EQ(js("return await new Promise(r => { const i = new Image(); i.onload = () => r('load');"
               " i.onerror = () => r('error'); i.src = 'vrk-app://localhost/none.png'; });"),
            Json("error"));
}

TEST_F(WindowTest, ThumbnailsOfTheOpenShopLoad) {
  // A 1x1 picture in the open shop's thumbnail folder.
  static const unsigned char pixel[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
      0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
      0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  auto session = std::make_shared<ShopSession>();
  session->profile.id = "p7";
  session->thumbs_dir = root / "thumbs" / "p7";
  fs::create_directories(session->thumbs_dir);
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before the page asks for it.
  std::ofstream(session->thumbs_dir / "31.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(pixel), sizeof pixel);
  // Opens the shop by setting the session directly. The application is shared, so p7 stays open
  // for the tests that run after this one.
  app->state<Current>()->set(session);
  // A natural width of 1 shows that the picture was decoded, not merely that some reply arrived.
  EXPECT_EQ(js("return await new Promise(r => { const i = new Image(); i.onload = () => r(i.naturalWidth);"
               " i.onerror = () => r('error'); i.src = 'vrk-thumb://localhost/p7/31'; });"),
            Json(1));
  // The same file number under another shop's id must fail: only the shop that is open is served.
  EXPECT_EQ(js("return await new Promise(r => { const i = new Image(); i.onload = () => r(i.naturalWidth);"
               " i.onerror = () => r('error'); i.src = 'vrk-thumb://localhost/p8/31'; });"),
            Json("error"));
}

TEST_F(WindowTest, WindowHasItsTitleAndMinimumSize) {
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window->widget())), "Kelvaro");
  // Asks for less than the minimum on both axes. The resize is only a request that takes effect
  // through the main loop, hence the wait before the size is read.
  gtk_window_resize(GTK_WINDOW(window->widget()), 600, 400);
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window->widget()), &w, &h);
  // A lower bound, because the test fixes only the minimum and the window may well be larger.
  EXPECT_GE(w, 1100);
  EXPECT_GE(h, 700);
}

}  // namespace
}  // namespace vrk::app
