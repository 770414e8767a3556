#pragma once
// The command dispatcher: the program's named commands, their argument reading with the
// shell's rejection texts, and the two paths (answered at once, or by a task).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "activity.hpp"
#include "app.hpp"
#include "current.hpp"
#include "journal_state.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"

namespace vrk::app {

using Json = vrk::base::Json;

// A command's result as JSON text; a value that could not be written keeps the writer's
// message instead, which becomes the rejection.
struct RawJson {
  std::string text;
  std::optional<std::string> write_error;
};
RawJson json_null();
// A value taken over unchanged (from the shop's module, or built generically).
RawJson json_value_response(const Json& value);

// One call from the page: answered exactly once, with ok and the JSON text of the value
// or of the rejection.
using Responder = std::function<void(bool ok, std::string value)>;
struct Call {
  std::string cmd;
  Json args;
  Responder respond;
};

// The envelope both transports send: {"ok":…} or {"err":…}.
std::string envelope(bool ok, const std::string& value);
// The shell's answer for a name no command has.
std::string not_found_rejection(std::string_view cmd);

// What a body gets: the application, its shared states and its arguments. A failed
// argument or state is recorded here; the dispatcher then rejects with that plain text
// instead of the body's error.
class Ctx {
public:
  // An answer given after the body has returned.
  using Reply = std::function<void(vrk::base::Result<RawJson>)>;

  Ctx(AppHandle app, std::string cmd, Json args, Responder respond = {})
      : app_(std::move(app)), cmd_(std::move(cmd)), args_(std::move(args)), respond_(std::move(respond)) {}

  App& app() { return *app_; }
  const AppHandle& handle() const { return app_; }
  const std::string& command() const { return cmd_; }

  vrk::base::Result<Current*> current() { return state<Current>("current"); }
  vrk::base::Result<JournalState*> journal() { return state<JournalState>("journal"); }
  vrk::base::Result<Activities*> activities() { return state<Activities>("activities"); }
  vrk::base::Result<BulkFlags*> bulk_flags() { return state<BulkFlags>("bulk"); }

  // The value under `key`, read as T by the record toolkit (scalars, Json, lists, records);
  // an absent key is the missing-key rejection, except for an optional T, which is empty.
  template <class T>
  vrk::base::Result<T> arg(std::string_view key);
  // The same, read by a reader of its own (JSON value -> Result<T>) with the same rejections.
  template <class T, class Reader>
  vrk::base::Result<T> arg_read(std::string_view key, Reader&& reader);

  // A text argument moved out of the arguments (left empty there), for a large text the
  // body releases as soon as it has used it; the rejections are those of arg<std::string>.
  vrk::base::Result<std::string> take_text(std::string_view key);

  const std::optional<std::string>& rejection() const { return rejection_; }

  // For a body whose run waits its turn without holding a thread: once called, what the body
  // returns is dropped and the page hears what the reply is given, exactly once, from
  // whichever thread gives it. Called once the arguments are read; every way out then
  // goes through the reply.
  Reply answer_later();
  bool answers_later() const { return answers_later_; }

private:
  template <class T>
  vrk::base::Result<T*> state(std::string_view field) {
    if (T* s = app_->state<T>()) return s;
    return reject("state not managed for field `" + std::string(field) + "` on command `" + cmd_ +
                  "`. You must call `.manage()` before using this command");
  }
  std::unexpected<vrk::base::AppError> reject(std::string text);
  std::unexpected<vrk::base::AppError> reject_arg(std::string_view key, std::string reason);
  const Json* lookup(std::string_view key);

  AppHandle app_;
  std::string cmd_;
  Json args_;
  Responder respond_;
  std::optional<std::string> rejection_;
  bool answers_later_ = false;
};

using Body = std::function<vrk::base::Result<RawJson>(Ctx&)>;

class CommandTable {
public:
  enum class Mode : std::uint8_t { Sync, Async };
  struct Entry {
    Mode mode;
    Body body;
  };
  void sync(std::string name, Body body) { add(std::move(name), Mode::Sync, std::move(body)); }
  void async(std::string name, Body body) { add(std::move(name), Mode::Async, std::move(body)); }
  const Entry* find(std::string_view name) const;
  std::vector<std::string> names() const;

private:
  void add(std::string name, Mode mode, Body body);
  std::unordered_map<std::string, Entry> entries_;
};

// The body of a command that is not built yet: a Server error naming it.
vrk::base::Result<RawJson> not_built(Ctx& c);

// Every command of the program, with its family's bodies.
const CommandTable& program_commands();

// Takes the call when the name is known (answers now or from a task) and returns true;
// returns false without answering otherwise. Called on the main thread.
bool dispatch_command(const CommandTable& table, const AppHandle& app, Call call);

// Reading one JSON value as T; the error is the reader's explanation.
template <class T>
std::expected<T, std::string> read_json(const Json& v) {
  auto value = vrk::base::read_record<T>(v);
  if (!value) return std::unexpected(value.error().text());
  return std::move(*value);
}

template <class T>
struct IsOptionalArg : std::false_type {};
template <class X>
struct IsOptionalArg<std::optional<X>> : std::true_type {};

template <class T>
vrk::base::Result<T> Ctx::arg(std::string_view key) {
  const Json* v = lookup(key);
  if (!v && IsOptionalArg<T>::value) return T{};
  if (!v) return reject_arg(key, "command " + cmd_ + " missing required key " + std::string(key));
  auto value = read_json<T>(*v);
  if (!value) return reject_arg(key, std::move(value.error()));
  return std::move(*value);
}

template <class T, class Reader>
vrk::base::Result<T> Ctx::arg_read(std::string_view key, Reader&& reader) {
  const Json* v = lookup(key);
  if (!v) return reject_arg(key, "command " + cmd_ + " missing required key " + std::string(key));
  vrk::base::Result<T> value = reader(*v);
  if (!value) return reject_arg(key, value.error().text());
  return value;
}

}  // namespace vrk::app
