// Activity overview and error reports.
#include "commands/families.hpp"
#include "open_shop.hpp"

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
    for (const char* key : {"kind", "message", "source"}) {
      auto text = c.arg<std::string>(key);
      if (!text) return fail(text.error());
    }
    return not_built(c);
  });
  t.sync("error_reports_get", not_built);
  t.sync("error_reports_set", [](Ctx& c) -> vrk::base::Result<RawJson> {
    auto enabled = c.arg<bool>("enabled");
    if (!enabled) return fail(enabled.error());
    return not_built(c);
  });
}

}  // namespace vrk::app
