// Activity overview and error reports.
#include "catalog/open_shop.hpp"
#include "commands/families.hpp"
#include "platform/error_reports.hpp"

namespace vrk::app {

using vrk::base::fail;

void register_activity(CommandTable& t) {
  t.async("activity_overview", [](Ctx& c) -> vrk::base::Result<RawJson> {
    auto current = c.current();
    if (!current) return fail(current.error());
    auto overview = activity_overview(c.app(), **current);
    if (!overview) return fail(overview.error());
    return RawJson{std::move(*overview), std::nullopt};
  });
  t.sync("report_error", [](Ctx& c) -> vrk::base::Result<RawJson> {
    auto kind = c.arg<std::string>("kind");
    if (!kind) return fail(kind.error());
    auto message = c.arg<std::string>("message");
    if (!message) return fail(message.error());
    auto source = c.arg<std::string>("source");
    if (!source) return fail(source.error());
    report_error(*kind, *message, *source);
    return json_null();
  });
  t.sync("error_reports_get", [](Ctx& c) -> vrk::base::Result<RawJson> {
    auto status = error_reports_get(c.app().data_dir());
    if (!status) return fail(status.error());
    return RawJson{vrk::base::write_json(*status), std::nullopt};
  });
  t.sync("error_reports_set", [](Ctx& c) -> vrk::base::Result<RawJson> {
    auto enabled = c.arg<bool>("enabled");
    if (!enabled) return fail(enabled.error());
    if (auto set = error_reports_set(c.app().data_dir(), *enabled); !set) return fail(set.error());
    return json_null();
  });
}

}  // namespace vrk::app
