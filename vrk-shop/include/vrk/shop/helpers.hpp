#pragma once
// Helpers both shop transports share: query texts of the module resources, the
// companion-module checks and the lines of a connection test.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrk/base/error.hpp"
#include "vrk/base/ids.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/record.hpp"
#include "vrk/records/meta.hpp"
#include "vrk/shop/http_client.hpp"

namespace vrk::shop {

// All promotions, the promotions of the campaign with this label, or the prices of these
// products.
struct PromoQuery {
  PromoQuery() = default;
  PromoQuery(std::string_view label) : campaign(label) {}
  PromoQuery(std::span<const std::uint64_t> product_ids) : ids(product_ids) {}
  std::optional<std::string_view> campaign;
  std::optional<std::span<const std::uint64_t>> ids;
};

struct PdfQuery {
  std::span<const std::uint64_t> ids;
  std::string_view type;  // "invoice", "delivery" or "slip"
  bool split = false;
  std::optional<std::pair<std::string_view, std::string_view>> period;  // from, to
  // Only the ids of the orders that have such a document (a module with "documents.parts").
  bool list = false;
};
// The capability of a module that lists a period's documents (PdfQuery::list).
inline constexpr std::string_view documents_parts_capability = "documents.parts";

enum class StepStatus : std::uint8_t { ok, warning, failed, skipped };

struct CheckStep {
  std::string id;
  std::string label;
  StepStatus status = StepStatus::ok;
  std::optional<std::string> detail;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const CheckStep&, const CheckStep&) = default;
};

struct ConnectionTest {
  std::vector<CheckStep> steps;
  friend bool operator==(const ConnectionTest&, const ConnectionTest&) = default;
};

using Clock = std::chrono::steady_clock;

// Ids in decimal joined with "," in the given order; empty list, empty text.
using vrk::base::join_ids;
// Texts joined with "," unchanged.
std::string join_texts(std::span<const std::string> texts);
// Each text through percent_encode, then joined with ",": a "," inside a text stays inside it.
std::string join_encoded(std::span<const std::string> texts);

std::string module_query(const PromoQuery& query);
std::string order_pdf_query(const PdfQuery& query);
// Every byte but A-Z a-z 0-9 - . _ as %XX (upper-case hex); space is %20.
std::string percent_encode(std::string_view text);

// The member `name` moved out of an answer: null counts as an empty object, an absent member
// as null. Any other answer fails with Server "{wrapper} : la réponse n'est pas un objet".
base::Result<base::Json> take_member(base::Json value, std::string_view name, std::string_view wrapper);

// The member read into a record; a refusal of the reader is Server "{wrapper} : {message}".
template <class T>
base::Result<T> read_member(base::Json value, std::string_view name, std::string_view wrapper,
                            base::Result<T> (*reader)(const base::Json&)) {
  auto member = take_member(std::move(value), name, wrapper);
  if (!member) return base::fail(std::move(member.error()));
  auto record = reader(*member);
  if (!record) {
    std::string text(wrapper);
    text += " : ";
    text += record.error().text();
    return base::fail(base::AppError::server(std::move(text)));
  }
  return record;
}

base::AppError module_missing();
bool is_module_missing(const base::AppError& e);

// "scheme://host[:port]" of an absolute URL; empty when it has no "://".
std::string url_origin(std::string_view url);
// A request that got no answer, in French first: an untrusted certificate says how to cure
// it, any other failure names the host and ends with the client's own text.
base::AppError no_answer_error(std::string_view url, const HttpFailure& failure);
// What a connector learnt of the module's host from the latest vrk_meta it read.
struct HostLimits {
  std::atomic<std::uint32_t> time_limit{0};
  std::atomic<bool> known{false};
  std::atomic<bool> complete_answers{false};  // large answers end with "complete": true
  void learn(const records::ShopMeta& meta);
  std::uint32_t time_limit_or_assumed() const;
};

// The work of a write or a document request: the module's own time limit (from vrk_meta,
// 0 when it has none) and a margin for the host; such requests are watched for a stall
// (`work_stall`) instead of being cut at the reads' short time-out.
std::chrono::milliseconds shop_work_wait(std::uint32_t time_limit);
inline constexpr std::chrono::milliseconds work_stall{60'000};
// The module's time limit until a vrk_meta has told it.
inline constexpr std::uint32_t assumed_time_limit = 300;
// The capability of a module whose large answers end with the member "complete": true.
inline constexpr std::string_view complete_capability = "answers.complete";
// `no_answer_error`, tagged with what the request's fate allows: no connection made →
// not sent; a time-out after sending → "la boutique n'a pas répondu en {n} s …" (`write`
// adds that it may still apply the batch).
base::AppError request_failure(std::string_view url, const HttpFailure& failure, bool write);
// A read's: `no_answer_error`, tagged not sent when no connection was made.
base::AppError read_failure(std::string_view url, const HttpFailure& failure);
// A host's gateway (502, 504) ended a request that had been sent: as a time-out.
base::AppError gateway_timeout(std::chrono::milliseconds elapsed, bool write);
// The module's refusal with "retry": "smaller" (503): its host's memory or time ran out.
std::optional<base::AppError> host_limit_refusal(long status, std::string_view body);
// An answer that ought to end with "complete": true and does not: cut by the host.
bool answer_complete(std::string_view body);
// Neither complete nor the module's own refusal ({"error": …}).
bool answer_cut(std::string_view body);
base::AppError host_limit_error(std::string_view which);
inline constexpr std::string_view bad_certificate_text =
    "certificat non reconnu : pour une boutique de test cochez « Boutique de développement », sinon "
    "installez un certificat valide";
// A page's text for a message: tags, scripts and styles dropped, entities of the markup
// read, white space folded; at most `limit` characters.
std::string html_to_text(std::string_view html, std::size_t limit);
base::Status check_module_api(const records::ShopMeta& meta);

CheckStep shop_status_line(base::Result<records::ShopMeta> meta, Clock::time_point started);
CheckStep make_step(std::string_view id, std::string_view label, const base::AppError* error,
                    StepStatus error_status, Clock::time_point started);
// Skipped steps for these ids, each under its own label.
std::vector<CheckStep> insert_step(std::vector<CheckStep> steps,
                                   std::span<const std::string_view> ids);
std::uint64_t elapsed_ms(Clock::time_point started);

std::string check_step_to_json(const CheckStep& step);
std::string connection_test_to_json(const ConnectionTest& test);

}  // namespace vrk::shop

template <>
struct vrk::base::EnumTexts<vrk::shop::StepStatus> {
  using S = vrk::shop::StepStatus;
  static constexpr std::array list = {
      std::pair{S::ok, std::string_view("ok")}, std::pair{S::warning, std::string_view("warning")},
      std::pair{S::failed, std::string_view("failed")},
      std::pair{S::skipped, std::string_view("skipped")}};
};

template <>
struct vrk::base::Members<vrk::shop::CheckStep> {
  using R = vrk::shop::CheckStep;
  static constexpr std::string_view name = "CheckStep";
  static constexpr auto list = std::tuple{
      member("id", &R::id), member("label", &R::label), member("status", &R::status),
      member("detail", &R::detail, vrk::base::Optional),
      member("durationMs", &R::duration_ms)};
};

template <>
struct vrk::base::Members<vrk::shop::ConnectionTest> {
  using R = vrk::shop::ConnectionTest;
  static constexpr std::string_view name = "ConnectionTest";
  static constexpr auto list = std::tuple{member("steps", &R::steps)};
};
