/*
 * Looks up a named command, runs its body at once or on the application's runtime, and turns the
 * outcome into an answer for the page. dispatch_command builds a Ctx for the call, run calls the
 * body, and answer picks between value and rejection. A body that called answer_later is answered
 * through its reply instead. The command table is filled once, on first use, and only read
 * afterwards.
 */
#include "dispatcher.hpp"

#include <algorithm>
#include <stdexcept>

#include <asio/post.hpp>

#include "commands/families.hpp"
#include "platform/error_reports.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::Result;

RawJson json_null() { return RawJson{"null", std::nullopt}; }

// The writer's exception is caught here, so that run does not report it as a body that threw.
RawJson json_value_response(const Json& value) {
  try {
    return RawJson{vrk::base::write_json_value(value), std::nullopt};
  } catch (const std::exception& e) {
    return RawJson{{}, std::string(e.what())};
  }
}

namespace {
std::string json_string(std::string_view s) { return vrk::base::write_json_value(Json(std::string(s))); }
}  // namespace

// The value must already be JSON text; nothing is quoted or escaped here.
std::string envelope(bool ok, const std::string& value) {
  return std::string(ok ? "{\"ok\":" : "{\"err\":") + value + "}";
}

std::string not_found_rejection(std::string_view cmd) {
  return json_string("Command " + std::string(cmd) + " not found");
}

std::unexpected<AppError> Ctx::reject(std::string text) {
  // The first rejection wins: a later failure in the same call returns the first one's text.
  if (!rejection_) rejection_ = std::move(text);
  return vrk::base::fail(AppError::validation(*rejection_));
}

std::unexpected<AppError> Ctx::reject_arg(std::string_view key, std::string reason) {
  return reject("invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: " + reason);
}

// Arguments that are not an object count as having no keys. A key holding null is present, so its
// reader decides what to do with it.
const Json* Ctx::lookup(std::string_view key) {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Result<std::string> Ctx::take_text(std::string_view key) {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end() && it->is_string()) return std::move(it->get_ref<std::string&>());
  }
  // Reached when the key is absent or not a text, so that arg records its usual rejection.
  return arg<std::string>(key);
}

Result<RawJson> not_built(Ctx& c) {
  return vrk::base::fail(AppError::server("commande " + c.command() + " pas encore disponible"));
}

void CommandTable::add(std::string name, Mode mode, Body body) {
  // try_emplace leaves an existing entry alone, so a repeated name is caught and never replaces a
  // body.
  if (!entries_.try_emplace(std::move(name), Entry{mode, std::move(body)}).second)
    throw std::logic_error("command registered twice");
}

// The pointer stays good while the table lives and the entry is not erased: adding to an
// unordered_map does not move its elements.
const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  // The map has no order of its own.
  std::sort(out.begin(), out.end());
  return out;
}

const CommandTable& program_commands() {
  static const CommandTable table = [] {
    CommandTable t;
    register_settings(t);
    register_catalog(t);
    register_cells(t);
    register_product(t);
    register_sales(t);
    register_bulk(t);
    register_texts(t);
    register_combos(t);
    register_promos(t);
    register_orders(t);
    register_customers(t);
    register_import(t);
    register_accounting(t);
    register_activity(t);
    register_updates(t);
    return t;
  }();
  return table;
}

namespace {

// The page's answer: the recorded rejection first, then the body's outcome.
void answer(const std::optional<std::string>& rejection, Result<RawJson> out, const Responder& respond) {
  if (rejection) return respond(false, json_string(*rejection));
  if (!out)
    return respond(false,
                   vrk::base::write_json_value(vrk::base::app_error_to_invoke_error(std::move(out.error()))));
  if (out->write_error) return respond(false, json_string(*out->write_error));
  respond(true, std::move(out->text));
}

void run(const Body& body, Ctx& ctx, const Responder& respond) {
  Result<RawJson> out = [&]() -> Result<RawJson> {
    try {
      return body(ctx);
    } catch (const std::exception& e) {
      // A body must not throw; if a third-party call slipped through, the page still hears,
      // and the fault is reported here, once.
      report_exception(e);
      return vrk::base::fail(AppError::server(e.what()));
    }
  }();
  // Without this return the page would be answered here and again by the reply.
  if (ctx.answers_later()) return;
  answer(ctx.rejection(), std::move(out), respond);
}

}  // namespace

Ctx::Reply Ctx::answer_later() {
  answers_later_ = true;
  // The reply holds its own copy of the responder because it may outlive this Ctx. It passes no
  // rejection, so what it is given is the whole answer.
  return [respond = respond_](Result<RawJson> out) { answer(std::nullopt, std::move(out), respond); };
}

bool dispatch_command(const CommandTable& table, const AppHandle& app, Call call) {
  const CommandTable::Entry* entry = table.find(call.cmd);
  if (!entry) return false;
  // Noted after the lookup, so unknown names are not recorded.
  note_command_call(call.cmd);
  if (entry->mode == CommandTable::Mode::Sync) {
    Ctx ctx(app, std::move(call.cmd), std::move(call.args), call.respond);
    run(entry->body, ctx, call.respond);
    return true;
  }
  // The task keeps a bare pointer to the entry, so the table must outlive it, as the static one of
  // program_commands does. The lambda is mutable so that the name and arguments can be moved out
  // of the call.
  asio::post(app->runtime(), [entry, app, call = std::move(call)]() mutable {
    Ctx ctx(app, std::move(call.cmd), std::move(call.args), call.respond);
    run(entry->body, ctx, call.respond);
  });
  return true;
}

}  // namespace vrk::app
