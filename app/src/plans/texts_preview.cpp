#include "plans/texts_preview.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "current.hpp"
#include "plans/plan.hpp"
#include "plans/previews.hpp"
#include "plans/wording.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/core/texts.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::Decimal;
using vrk::base::fail;
using vrk::base::Result;
using vrk::records::ProductTexts;
using vrk::records::TextField;
using vrk::records::TextOp;

namespace {

const std::string& current_text(const ProductTexts& item, TextField field) {
  switch (field) {
    case TextField::Name:
      return item.name;
    case TextField::DescriptionShort:
      return item.description_short;
    case TextField::MetaTitle:
      return item.meta_title;
    case TextField::MetaDescription:
      return item.meta_description;
    case TextField::LinkRewrite:
      return item.link_rewrite;
  }
  return item.name;
}

std::string_view field_key(TextField field) {
  for (const auto& [value, key] : vrk::base::EnumTexts<TextField>::list)
    if (value == field) return key;
  return {};
}

bool ends_with_vide(const std::string& alert) {
  return alert.ends_with(" vide");
}

// The old and new texts of one product: language id (decimal text) -> field key -> text.
struct ProductChange {
  vrk::base::Json old_texts = vrk::base::Json::object();
  vrk::base::Json new_texts = vrk::base::Json::object();
};

}  // namespace

std::vector<std::uint64_t> unique_ids(std::span<const std::uint64_t> ids) {
  std::vector<std::uint64_t> out;
  out.reserve(ids.size());
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(ids.size());
  for (auto id : ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

Result<std::vector<vrk::records::Language>> texts_languages(ShopSession& shop) {
  VRK_TRY(data, shop.connector->get_texts({}));
  return std::move(data.languages);
}

Result<std::string> price_with_tax_text(const Decimal& price, const Decimal& tax_rate) {
  VRK_TRY(factor, Decimal::from_int(100).add(tax_rate));
  VRK_TRY(gross, price.mul(factor));
  VRK_TRY(with_tax, gross.div(Decimal::from_int(100)));
  VRK_TRY(cents, with_tax.round_dp(2).with_scale(2));
  std::string text = cents.to_string();
  std::replace(text.begin(), text.end(), '.', ',');
  return text + " €";
}

Result<TextsPreview> texts_preview(ShopSession& shop, std::span<const std::uint64_t> ids, TextOp op) {
  if (op.fields.empty() || op.langs.empty())
    return fail(AppError::validation("choisissez au moins un champ et une langue"));
  {
    // A field asked twice would be counted and shown twice for one plan change.
    std::vector<TextField> fields;
    for (auto f : op.fields)
      if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
    op.fields = std::move(fields);
  }

  // A repeated id would count its texts twice while the plan holds them once.
  const std::vector<std::uint64_t> asked = unique_ids(ids);
  // The shop is read a chunk at a time on a thread of its own: the next chunk is asked
  // before this one is planned, and the cache is read while the first one travels.
  auto fetch = [&](std::size_t at) {
    const std::span<const std::uint64_t> chunk(asked.data() + at, std::min(texts_chunk, asked.size() - at));
    return vrk::base::start_task_once([&shop, chunk] { return shop.connector->get_texts(chunk); });
  };
  // (The task's last answer waits for its read on every way out.)
  std::future<Result<vrk::records::TextsData>> coming;
  if (!asked.empty()) coming = fetch(0);

  // A failure here is reported after the shop's reads, as they come first.
  std::unordered_map<std::uint64_t, std::string> price_of;
  std::optional<AppError> cache_failed;
  if (auto products = read_selection(shop, asked); !products) {
    cache_failed = std::move(products.error());
  } else {
    for (const auto& p : *products) {
      auto text = price_with_tax_text(p.price, p.tax_rate);
      if (!text) {
        cache_failed = std::move(text.error());
        break;
      }
      price_of.emplace(static_cast<std::uint64_t>(p.id), std::move(*text));
    }
  }

  TextsPreview out;
  std::map<std::uint64_t, ProductChange> changes;  // ascending product id
  std::vector<PlanChange> planned;                  // the changes of the chunks planned so far
  // Each line with its language, named once the last answer is in.
  std::vector<std::pair<TextLine, std::uint64_t>> lines;
  // Lines with an alert first, then by id; a product's languages in the order they came.
  const auto shown_first = [](const auto& a, const auto& b) {
    const bool alert_a = !a.first.alerts.empty(), alert_b = !b.first.alerts.empty();
    if (alert_a != alert_b) return alert_a;
    return a.first.id < b.first.id;
  };
  std::vector<vrk::records::Language> languages;
  const std::unordered_set<std::uint64_t> langs(op.langs.begin(), op.langs.end());
  std::unordered_map<std::uint64_t, std::uint64_t> texts_of_lang;
  auto plan_item = [&](const ProductTexts& item) {
    if (!langs.contains(item.lang_id)) return;
    vrk::core::TemplateValues values{item.name, item.manufacturer, item.category, item.reference, {}};
    if (const auto it = price_of.find(item.id); it != price_of.end()) values.price = it->second;
    TextLine line{item.id, item.reference, item.name, {}, {}, {}};
    const std::string lang = std::to_string(item.lang_id);
    for (const TextField field : op.fields) {
      const std::string& current = current_text(item, field);
      auto change = vrk::core::plan_texts(field, current, op, values);
      if (!change) continue;
      const bool empty_variable = std::any_of(change->alerts.begin(), change->alerts.end(), ends_with_vide);
      if (empty_variable) ++out.empty_variable;
      auto& alerts = line.alerts;
      if (change->text.empty() && (field == TextField::Name || field == TextField::LinkRewrite)) {
        std::move(change->alerts.begin(), change->alerts.end(), std::back_inserter(alerts));
        ++out.blocked;
        continue;
      }
      if (empty_variable && op.skip_empty_variable) {
        // Not planned: only why it stays, "Meta title : {manufacturer} vide, texte inchangé".
        for (const auto& alert : change->alerts)
          if (ends_with_vide(alert))
            alerts.push_back(std::string(vrk::core::text_field_label(field)) + " : " + alert +
                             ", texte inchangé");
        continue;
      }
      const std::uint64_t length = vrk::base::utf8_count(change->text);
      const auto limit = vrk::core::text_field_limit(field);
      if (limit && length > *limit) {
        if (field == TextField::MetaTitle) ++out.too_long_title;
        if (field == TextField::MetaDescription) ++out.too_long_description;
      }
      std::move(change->alerts.begin(), change->alerts.end(), std::back_inserter(alerts));
      ProductChange& product = changes[item.id];
      const std::string key(field_key(field));
      product.old_texts[lang][key] = current;
      product.new_texts[lang][key] = change->text;
      ++out.texts;
      ++texts_of_lang[item.lang_id];
      line.diffs.push_back(TextDiff{field, current, std::move(change->text), length,
                                    limit ? std::optional<std::uint64_t>(*limit) : std::nullopt});
    }
    if (!line.diffs.empty() || !line.alerts.empty()) lines.emplace_back(std::move(line), item.lang_id);
  };
  // A chunk's products are complete once it is planned: their texts are written out while
  // the next chunk travels, and only the lines that can still be shown are kept.
  auto close_chunk = [&](std::span<const std::uint64_t> chunk) {
    for (const std::uint64_t id : chunk) {
      auto node = changes.extract(id);
      if (node.empty()) continue;
      planned.push_back({id, "texts", vrk::base::write_json_value(node.mapped().old_texts),
                         vrk::base::write_json_value(node.mapped().new_texts)});
    }
    if (lines.size() > 2 * text_display_lines) {
      std::stable_sort(lines.begin(), lines.end(), shown_first);
      lines.resize(text_display_lines);
    }
  };
  for (std::size_t at = 0; at < asked.size(); at += texts_chunk) {
    VRK_TRY(data, coming.get());
    if (at + texts_chunk < asked.size()) coming = fetch(at + texts_chunk);
    if (!cache_failed) {
      for (const ProductTexts& item : data.items) plan_item(item);
      close_chunk(std::span(asked).subspan(at, std::min(texts_chunk, asked.size() - at)));
    }
    languages = std::move(data.languages);
  }
  if (cache_failed) return fail(std::move(*cache_failed));
  for (const auto& l : languages)
    if (langs.contains(l.id)) out.by_lang.push_back({l.iso, texts_of_lang[l.id]});
  {
    std::unordered_map<std::uint64_t, std::string> iso_of;
    for (auto& l : languages) iso_of.emplace(l.id, std::move(l.iso));
    for (auto& [line, lang] : lines)
      if (const auto it = iso_of.find(lang); it != iso_of.end()) line.lang = it->second;
  }

  std::stable_sort(lines.begin(), lines.end(), shown_first);
  if (lines.size() > text_display_lines) lines.resize(text_display_lines);
  out.lines.reserve(lines.size());
  for (auto& [line, lang] : lines) out.lines.push_back(std::move(line));

  StoredPlan plan;
  plan.kind = "texts";
  // Products the shop answered outside their own chunk are still in `changes`.
  for (auto& [id, change] : changes)
    planned.push_back({id, "texts", vrk::base::write_json_value(change.old_texts),
                       vrk::base::write_json_value(change.new_texts)});
  std::stable_sort(planned.begin(), planned.end(),
                   [](const PlanChange& a, const PlanChange& b) { return a.id < b.id; });
  plan.lines = std::move(planned);
  out.products = plan.lines.size();

  std::string names;
  for (const TextField field : op.fields) {
    if (!names.empty()) names += ", ";
    names += vrk::core::text_field_label(field);
  }
  out.label = "Textes (" + names + ") : " + std::to_string(out.texts) + " texte" + plural(out.texts) +
              " sur " + std::to_string(out.products) + " produit" + plural(out.products);
  plan.label = out.label;
  plan.params = vrk::records::text_op_to_json(op);
  out.plan_id = shop.plan_slot.put(std::move(plan));
  return out;
}

std::string texts_plan_to_json(const TextsPreview& preview) {
  return vrk::base::write_json(preview);
}

}  // namespace vrk::app
