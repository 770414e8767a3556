// Accounting and reports.
#include "commands/accounting/accounting.hpp"
#include "commands/families.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

namespace {

Result<Settings> settings_arg(Ctx& c) {
  return c.arg_read<Settings>("settings", vrk::records::settings_from_value);
}

template <class T>
RawJson written(const T& value) {
  return RawJson{vrk::base::write_json(value), std::nullopt};
}

}  // namespace

void register_accounting(CommandTable& t) {
  t.async("accounting_settings", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(journal, c.journal());
    VRK_TRY(settings, load_accounting_settings(*journal, shop->profile.id));
    return written(settings);
  });
  t.async("accounting_settings_save", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(settings, settings_arg(c));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(journal, c.journal());
    if (auto saved = save_accounting_settings(*journal, shop->profile.id, settings); !saved)
      return fail(saved.error());
    return json_null();
  });
  t.async("accounting_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(from, c.arg<std::string>("from"));
    VRK_TRY(to, c.arg<std::string>("to"));
    VRK_TRY(settings, settings_arg(c));
    VRK_TRY(current, c.current());
    VRK_TRY(preview, accounting_preview(*current, from, to, settings));
    return written(preview);
  });
  t.async("accounting_export", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(from, c.arg<std::string>("from"));
    VRK_TRY(to, c.arg<std::string>("to"));
    VRK_TRY(settings, settings_arg(c));
    VRK_TRY(format, c.arg_read<Format>("format", vrk::records::format_from_value));
    VRK_TRY(what, c.arg<std::string>("what"));
    VRK_TRY(current, c.current());
    VRK_TRY(journal, c.journal());
    VRK_TRY(path, accounting_export(c.app(), *current, *journal, {from, to, settings, format, what}));
    return written(path.string());
  });
  t.async("report_sales", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(from, c.arg<std::string>("from"));
    VRK_TRY(to, c.arg<std::string>("to"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(report, report_sales(*shop, from, to));
    return written(report);
  });
  t.async("report_stock", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(report, report_stock(*shop));
    return written(report);
  });
}

}  // namespace vrk::app
