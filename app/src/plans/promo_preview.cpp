#include "plans/promo_preview.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "current.hpp"
#include "plans/previews.hpp"
#include "plans/promos.hpp"
#include "plans/stretch_pipeline.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/core/promo.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::records::PromoKind;
using vrk::records::PromoOp;
using vrk::records::Rounding;
using vrk::records::SpecificPriceRow;
using vrk::store::SelectedProduct;

namespace {

// What the lines and counts take from a product's pricing. The texts of the price it sends
// live only in its payload: freed by the worker that made them, next to their making, and not
// one by one at the end.
struct PricedProduct {
  std::optional<std::string> refusal;
  vrk::base::Decimal price_before;
  vrk::base::Decimal final_price;
  std::optional<vrk::base::Decimal> margin;
  bool floored = false;
};

// One stretch of the selection priced, with the text of each product's new price.
struct PricedStretch {
  std::vector<PricedProduct> priced;
  std::vector<std::string> sent;
  vrk::core::Period period;       // the bounds sent, the same for every product of the promotion
  std::optional<AppError> error;  // the first failure; the products after it are not priced
};

// The shop writes an open bound as the empty text or as its zero date.
std::string_view bound(std::string_view date_time) {
  return date_time.starts_with("0000") ? "" : date_time;
}

bool same_or_all(std::uint64_t a, std::uint64_t b) {
  return a == b || a == 0 || b == 0;
}

}  // namespace

std::string promo_plan_label(const PromoOp& op) {
  std::string out = "Campagne « ";
  out += vrk::base::trim_unicode_space(op.campaign);
  out += " » : −";
  out += op.value.normalized().to_string();
  out += op.kind == PromoKind::Percent ? " %" : " € TTC";
  out += " · " + short_date(op.from) + " → " + short_date(op.to);
  if (op.rounding) {
    switch (*op.rounding) {
      case Rounding::Cent:
        out += " · arrondi centime";
        break;
      case Rounding::X90:
        out += " · arrondi x,90";
        break;
      case Rounding::X99:
        out += " · arrondi x,99";
        break;
    }
  }
  return out;
}

std::uint64_t promo_clock_ns() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string clock_client_key(char letter, std::uint64_t clock_ns, std::uint64_t id) {
  // One per product of a promotion: written into one buffer, made once.
  char text[1 + 16 + 1 + 20];
  char* at = text;
  *at++ = letter;
  at = std::to_chars(at, at + 16, clock_ns, 16).ptr;
  *at++ = '-';
  at = std::to_chars(at, text + sizeof text, id).ptr;
  return std::string(text, at);
}

std::string promo_client_key(std::uint64_t clock_ns, std::uint64_t product_id) {
  return clock_client_key('c', clock_ns, product_id);
}

Result<PromoPreview> promo_preview(ShopSession& shop, std::span<const std::uint64_t> ids, const PromoOp& op) {
  if (auto refusal = vrk::core::validate_promo_op(op)) return fail(AppError::validation(*refusal));
  // The shop's prices are read on a thread of their own while the cache is read and every
  // product priced; only the notes wait for them. (A future of std::async waits for its
  // reads on every way out.)
  auto reading = std::async(std::launch::async, [&shop, ids]() -> Result<std::vector<SpecificPriceRow>> {
    // Chunks of the ids as the page sent them; only the prices survive.
    std::vector<SpecificPriceRow> existing;
    for (std::size_t at = 0; at < ids.size(); at += promo_fetch_chunk) {
      const auto chunk = ids.subspan(at, std::min(promo_fetch_chunk, ids.size() - at));
      VRK_TRY(promos, shop.connector->get_promos(chunk));
      existing.insert(existing.end(), std::make_move_iterator(promos.prices.begin()),
                      std::make_move_iterator(promos.prices.end()));
    }
    return existing;
  });
  // Stretches of the selection are priced on workers while the cache reads the next ones.
  const std::uint64_t now_ns = promo_clock_ns();
  StretchPipeline<PricedStretch> pipeline(
      [&op, now_ns](std::span<const SelectedProduct> products, PricedStretch& part) -> vrk::base::Status {
        part.priced.reserve(products.size());
        for (const auto& product : products) {
          const auto id = static_cast<std::uint64_t>(product.id);
          auto priced = vrk::core::plan_promo({id, product.price, product.wholesale_price, product.tax_rate}, op,
                                              promo_client_key(now_ns, id));
          if (!priced) {
            part.error = std::move(priced.error());
            return {};
          }
          // What the plan sends, unless the product turns out to be blocked.
          part.sent.push_back(priced->refusal ? std::string() : vrk::records::specific_price_to_json(priced->price));
          if (part.priced.empty()) part.period = {std::move(priced->price.from), std::move(priced->price.to)};
          part.priced.push_back({std::move(priced->refusal), priced->price_before, priced->final_price,
                                 priced->margin, priced->floored});
        }
        return {};
      },
      stretch_workers(ids.size()));
  VRK_CHECK(read_selection_each(
      shop, ids, [&](std::vector<SelectedProduct> products) { pipeline.add(std::move(products)); }));
  VRK_CHECK(pipeline.finish());
  auto& parts = pipeline.parts();
  // A pricing failure is reported after the shop's reads, as they came first; the first in
  // product order, as one pass would have met it.
  std::optional<AppError> pricing_failed;
  for (auto& part : parts)
    if (part.error) {
      pricing_failed = std::move(part.error);
      break;
    }
  VRK_TRY(existing, reading.get());
  if (pricing_failed) return fail(std::move(*pricing_failed));
  // The shop's prices by product id, each product's in the order the shop gave them: walked
  // beside the products, which come in id order.
  std::vector<const SpecificPriceRow*> by_product;
  by_product.reserve(existing.size());
  for (const auto& p : existing) by_product.push_back(&p);
  std::stable_sort(
      by_product.begin(), by_product.end(),
      [](const SpecificPriceRow* a, const SpecificPriceRow* b) { return a->product_id < b->product_id; });
  auto next_price = by_product.begin();

  PromoPreview answer;
  answer.label = promo_plan_label(op);
  answer.selected = ids.size();
  const std::string_view campaign = vrk::base::trim_unicode_space(op.campaign);

  std::vector<PlanChange> plan_lines;
  plan_lines.reserve(ids.size());
  // The lines that can be shown, those with a note and the others, each in id order.
  std::vector<PromoLine> noted, plain;
  for (std::size_t part = 0; part < parts.size(); ++part) {
    auto& stretch = parts[part];
    const auto& products = pipeline.items()[part];
    for (std::size_t k = 0; k < stretch.priced.size(); ++k) {
      const auto& product = products[k];
      const auto& priced = stretch.priced[k];
      const auto id = static_cast<std::uint64_t>(product.id);
      while (next_price != by_product.end() && (*next_price)->product_id < id) ++next_price;
      auto prices_end = next_price;
      while (prices_end != by_product.end() && (*prices_end)->product_id == id) ++prices_end;
      bool in_campaign = false;
      const SpecificPriceRow* overlapping = nullptr;
      const auto& period = stretch.period;
      for (auto at = next_price; at != prices_end; ++at) {
        const SpecificPriceRow* p = *at;
        if (p->campaign && *p->campaign == campaign) {
          in_campaign = true;
          continue;
        }
        if (!overlapping && same_or_all(p->group_id, op.group_id) &&
            same_or_all(p->country_id, op.country_id) &&
            vrk::core::periods_overlap(period, {std::string(bound(p->from)), std::string(bound(p->to))}))
          overlapping = p;
      }

      std::optional<std::string> note;
      bool blocked = false;
      if (in_campaign) {
        note = "déjà dans cette campagne";
        blocked = true;
      } else if (priced.refusal) {
        note = *priced.refusal;
        blocked = true;
      } else if (overlapping) {
        note = "Chevauche " + (overlapping->campaign ? *overlapping->campaign
                                                     : "prix spécifique #" + std::to_string(overlapping->id));
      } else if (priced.floored) {
        note = "Limité au prix d'achat";
      }
      if (overlapping) ++answer.overlaps;
      if (blocked) ++answer.blocked;
      if (priced.floored) ++answer.floored;
      if (!blocked) plan_lines.emplace_back(id, "specificPrice", "", std::move(stretch.sent[k]));

      auto& shown = note ? noted : plain;
      if (shown.size() >= promo_display_lines) continue;
      PromoLine line{id,
                     product.reference,
                     product.name,
                     priced.price_before.to_string(),
                     priced.final_price.to_string(),
                     std::nullopt,
                     std::move(note),
                     blocked};
      if (priced.margin) line.margin = priced.margin->to_string();
      shown.push_back(std::move(line));
    }
  }

  // Lines with a note first; the products came in id order.
  std::vector<PromoLine> lines = std::move(noted);
  for (auto& line : plain) {
    if (lines.size() >= promo_display_lines) break;
    lines.push_back(std::move(line));
  }
  answer.lines = std::move(lines);
  answer.created = plan_lines.size();

  StoredPlan plan;
  plan.kind = "promo";
  plan.label = answer.label;
  plan.params = vrk::records::promo_params_to_json(op);
  plan.lines = std::move(plan_lines);
  // A large selection read and priced is freed on a thread of its own while the slot frees the
  // plan it held: each is a few frees a product.
  std::jthread freeing;
  if (ids.size() > products_per_stretch)
    freeing = std::jthread(
        [stretches = std::exchange(pipeline.items(), {}), priced = std::exchange(parts, {})]() mutable {
          stretches.clear();
          priced.clear();
        });
  answer.plan_id = shop.plan_slot.put(std::move(plan));
  return answer;
}

std::string promo_preview_to_json(const PromoPreview& preview) {
  return vrk::base::write_json(preview);
}

}  // namespace vrk::app
