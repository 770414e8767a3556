// Activity overview and error reports.
#include "catalog/open_shop.hpp"
#include "commands/families.hpp"
#include "platform/error_reports.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::fail;

void register_activity(CommandTable& t) {
  t.async("activity_overview", [](Ctx& c) -> vrk::base::Result<RawJson> {
    VRK_TRY(current, c.current());
    VRK_TRY(overview, activity_overview(c.app(), *current));
    // The overview arrives as finished JSON text and is moved in as it is; write_json would turn
    // it into a quoted string.
    return RawJson{std::move(overview), std::nullopt};
  });
  t.sync("report_error", [](Ctx& c) -> vrk::base::Result<RawJson> {
    VRK_TRY(kind, c.arg<std::string>("kind"));
    VRK_TRY(message, c.arg<std::string>("message"));
    VRK_TRY(source, c.arg<std::string>("source"));
    // No result is checked here, so the page gets null whatever became of the report.
    report_error(kind, message, source);
    return json_null();
  });
  t.sync("error_reports_get", [](Ctx& c) -> vrk::base::Result<RawJson> {
    // Needs no open shop: the setting goes with the data folder, so it can be read before a shop
    // is opened.
    VRK_TRY(status, error_reports_get(c.app().data_dir()));
    return RawJson{vrk::base::write_json(status), std::nullopt};
  });
  t.sync("error_reports_set", [](Ctx& c) -> vrk::base::Result<RawJson> {
    VRK_TRY(enabled, c.arg<bool>("enabled"));
    VRK_CHECK(error_reports_set(c.app().data_dir(), enabled));
    return json_null();
  });
}

}  // namespace vrk::app
