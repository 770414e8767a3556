// Activity overview and error reports.
#include "commands/families.hpp"

namespace vrk::app {

using vrk::base::fail;

void register_activity(CommandTable& t) {
  register_not_built(t, {"activity_overview"});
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
