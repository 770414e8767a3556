#include "vrk/shop/helpers.hpp"

#include <charconv>

#include "vrk/base/counts.hpp"
#include "vrk/base/encode.hpp"

namespace vrk::shop {

using base::AppError;

std::string join_texts(std::span<const std::string> texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    out += texts[i];
  }
  return out;
}

std::string join_encoded(std::span<const std::string> texts) {
  std::vector<std::string> encoded;
  encoded.reserve(texts.size());
  for (const auto& t : texts) encoded.push_back(percent_encode(t));
  return join_texts(encoded);
}

std::string module_query(const PromoQuery& query) {
  if (query.ids) return "ids=" + join_ids(*query.ids);
  if (!query.campaign) return {};
  return "campaign=" + percent_encode(*query.campaign);
}

std::string order_pdf_query(const PdfQuery& query) {
  std::string out = "ids=" + join_ids(query.ids);
  // The command checks type and dates; encoded all the same, no value can add a parameter.
  out += "&type=";
  out += percent_encode(query.type);
  out += query.split ? "&split=1" : "&split=0";
  if (query.period) {
    out += "&from=";
    out += percent_encode(query.period->first);
    out += "&to=";
    out += percent_encode(query.period->second);
  }
  return out;
}

std::string percent_encode(std::string_view text) { return base::percent_encode(text); }

base::Result<base::Json> take_member(base::Json value, std::string_view name, std::string_view wrapper) {
  if (value.is_null()) return base::Json();
  if (!value.is_object()) {
    std::string text(wrapper);
    text += " : la réponse n'est pas un objet";
    return base::fail(AppError::server(std::move(text)));
  }
  const auto it = value.find(name);
  if (it == value.end()) return base::Json();
  return std::move(*it);
}

AppError module_missing() { return AppError::module_outdated("vrkbridge", "aucun"); }

base::Status check_module_api(const records::ShopMeta& meta) {
  // KVR_MODULE_API: the module's own version file (module/vrkbridge/classes/VrkBridgeVersion.php).
  if (meta.api_version == KVR_MODULE_API) return {};
  return base::fail(
      AppError::module_outdated("api v" + std::to_string(KVR_MODULE_API),
                                meta.module_version + " (api v" + std::to_string(meta.api_version) + ")"));
}

std::uint64_t elapsed_ms(Clock::time_point started) {
  const auto d = Clock::now() - started;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

CheckStep shop_status_line(base::Result<records::ShopMeta> meta, Clock::time_point started) {
  CheckStep step{"module", "Module vrkbridge", StepStatus::ok, std::nullopt, 0};
  if (!meta) {
    step.status = StepStatus::warning;
    step.detail = base::app_error_display(meta.error());
  } else if (auto api = check_module_api(*meta); !api) {
    step.status = StepStatus::failed;
    step.detail = base::app_error_display(api.error());
  } else {
    const auto it = meta->counts.find("product");
    const std::uint64_t products = it == meta->counts.end() ? 0 : it->second;
    step.detail = "vrkbridge " + meta->module_version + " \u00B7 PrestaShop " + meta->ps_version +
                  " \u00B7 " + base::french_count(products) + " produits";
  }
  step.duration_ms = elapsed_ms(started);
  return step;
}

CheckStep make_step(std::string_view id, std::string_view label, const AppError* error,
                    StepStatus error_status, Clock::time_point started) {
  CheckStep step{std::string(id), std::string(label), StepStatus::ok, std::nullopt, 0};
  if (error) {
    step.status = error_status;
    step.detail = base::app_error_display(*error);
  }
  step.duration_ms = elapsed_ms(started);
  return step;
}

std::vector<CheckStep> insert_step(std::vector<CheckStep> steps,
                                   std::span<const std::string_view> ids) {
  for (const auto id : ids)
    steps.push_back(CheckStep{std::string(id), std::string(id), StepStatus::skipped, std::nullopt, 0});
  return steps;
}

std::string check_step_to_json(const CheckStep& step) { return base::write_json(step); }
std::string connection_test_to_json(const ConnectionTest& test) { return base::write_json(test); }

}  // namespace vrk::shop
