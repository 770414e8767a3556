// Accounting and reports.
#include "accounting/accounting.hpp"
#include "commands/families.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

namespace {

// Used by the save, preview and export commands, so all three accept exactly the same shape of
// "settings".
Result<Settings> settings_arg(Ctx& c) {
  return c.arg_read<Settings>("settings", vrk::records::settings_from_value);
}

}  // namespace

void register_accounting(CommandTable& t) {
  t.async("accounting_settings", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(journal, c.journal());
    return answer_record(load_accounting_settings(*journal, shop->profile.id));
  });
  t.async("accounting_settings_save", [](Ctx& c) -> Result<RawJson> {
    // Arguments come first: settings that cannot be read stop the command before the shop or the
    // journal is looked up.
    VRK_TRY(settings, settings_arg(c));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(journal, c.journal());
    // Stored under the profile id, the key accounting_settings loads with, so settings stay
    // separate for each shop profile.
    VRK_CHECK(save_accounting_settings(*journal, shop->profile.id, settings));
    return json_null();
  });
  t.async("accounting_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(from, c.arg<std::string>("from"));
    VRK_TRY(to, c.arg<std::string>("to"));
    // No stored settings are loaded here: the ones sent with the call are used, so the page can
    // try a change before saving it.
    VRK_TRY(settings, settings_arg(c));
    VRK_TRY(current, c.current());
    return answer_record(accounting_preview(*current, from, to, settings));
  });
  t.async("accounting_export", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(from, c.arg<std::string>("from"));
    VRK_TRY(to, c.arg<std::string>("to"));
    VRK_TRY(settings, settings_arg(c));
    VRK_TRY(format, c.arg_read<Format>("format", vrk::records::format_from_value));
    VRK_TRY(what, c.arg<std::string>("what"));
    VRK_TRY(current, c.current());
    VRK_TRY(journal, c.journal());
    // The request is filled by position, and from, to and what are all strings: swapping two of
    // them would still compile.
    VRK_TRY(path, accounting_export(c.app(), *current, *journal, {from, to, settings, format, what}));
    // answer_record deduces its record type from a Result, hence the wrapping; the path goes out
    // as a JSON string.
    return answer_record(Result<std::string>(path.string()));
  });
  t.async("report_sales", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(from, c.arg<std::string>("from"));
    VRK_TRY(to, c.arg<std::string>("to"));
    VRK_TRY(shop, shop_of_call(c));
    return answer_record(report_sales(*shop, from, to));
  });
  t.async("report_stock", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(shop, shop_of_call(c));
    return answer_record(report_stock(*shop));
  });
}

}  // namespace vrk::app
