#include "dispatcher.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <asio/post.hpp>

#include "commands/families.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::Result;

RawJson json_null() { return RawJson{"null", std::nullopt}; }

RawJson json_value_response(const Json& value) {
  try {
    return RawJson{value.dump(), std::nullopt};
  } catch (const std::exception& e) {
    return RawJson{{}, std::string(e.what())};
  }
}

namespace {
std::string json_string(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace

std::string envelope(bool ok, const std::string& value) {
  return std::string(ok ? "{\"ok\":" : "{\"err\":") + value + "}";
}

std::string not_found_rejection(std::string_view cmd) {
  return json_string("Command " + std::string(cmd) + " not found");
}

std::unexpected<AppError> Ctx::reject(std::string text) {
  if (!rejection_) rejection_ = std::move(text);
  return vrk::base::fail(AppError::validation(*rejection_));
}

std::unexpected<AppError> Ctx::reject_arg(std::string_view key, std::string reason) {
  return reject("invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: " + reason);
}

const Json* Ctx::lookup(std::string_view key) {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

namespace {

std::string number_text(const Json& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<double>());
  return ec == std::errc{} ? std::string(buf, end) : std::string("?");
}

// What the reader found, for its explanation.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + json_string(v.get_ref<const std::string&>());
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "integer `" + number_text(v) + "`";
    case Json::value_t::number_float: return "floating point `" + number_text(v) + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::unexpected<std::string> invalid_type(const Json& v, std::string_view expected) {
  return std::unexpected("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

}  // namespace

template <>
std::expected<bool, std::string> read_json<bool>(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

template <>
std::expected<std::string, std::string> read_json<std::string>(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

template <>
std::expected<std::uint64_t, std::string> read_json<std::uint64_t>(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return std::unexpected("invalid value: " + describe(v) + ", expected u64");
  return invalid_type(v, "u64");
}

template <>
std::expected<std::int64_t, std::string> read_json<std::int64_t>(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected("invalid value: " + describe(v) + ", expected i64");
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return invalid_type(v, "i64");
}

template <>
std::expected<double, std::string> read_json<double>(const Json& v) {
  if (!v.is_number()) return invalid_type(v, "f64");
  return v.get<double>();
}

template <>
std::expected<Json, std::string> read_json<Json>(const Json& v) {
  return v;
}

template <>
std::expected<std::vector<std::string>, std::string> read_json<std::vector<std::string>>(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = read_json<std::string>(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<RawJson> not_built(Ctx& c) {
  return vrk::base::fail(AppError::server("commande " + c.command() + " pas encore disponible"));
}

void CommandTable::add(std::string name, Mode mode, Body body) {
  if (!entries_.try_emplace(std::move(name), Entry{mode, std::move(body)}).second)
    throw std::logic_error("command registered twice");
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

const CommandTable& program_commands() {
  static const CommandTable table = [] {
    CommandTable t;
    register_settings(t);
    register_catalog(t);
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

// Runs the body and answers: the recorded rejection first, then the body's outcome.
void run(const Body& body, Ctx& ctx, const Responder& respond) {
  Result<RawJson> out = [&]() -> Result<RawJson> {
    try {
      return body(ctx);
    } catch (const std::exception& e) {
      // A body must not throw; if a third-party call slipped through, the page still hears.
      return vrk::base::fail(AppError::server(e.what()));
    }
  }();
  if (ctx.rejection()) return respond(false, json_string(*ctx.rejection()));
  if (!out) return respond(false, vrk::base::app_error_to_invoke_error(std::move(out.error())).dump());
  if (out->write_error) return respond(false, json_string(*out->write_error));
  respond(true, std::move(out->text));
}

}  // namespace

bool dispatch_command(const CommandTable& table, const AppHandle& app, Call call) {
  const CommandTable::Entry* entry = table.find(call.cmd);
  if (!entry) return false;
  if (entry->mode == CommandTable::Mode::Sync) {
    Ctx ctx(app, std::move(call.cmd), std::move(call.args));
    run(entry->body, ctx, call.respond);
    return true;
  }
  asio::post(app->runtime(), [entry, app, call = std::move(call)]() mutable {
    Ctx ctx(app, std::move(call.cmd), std::move(call.args));
    run(entry->body, ctx, call.respond);
  });
  return true;
}

}  // namespace vrk::app
