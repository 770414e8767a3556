/*
 * Builds the query strings of the module's resources, words failures in French, reduces HTML pages
 * to plain text and produces the steps of a connection test. The query builders run the texts they
 * are given through percent_encode before adding separators, so that only the separators written
 * here keep their meaning. shop_status_line rests on check_module_api first and looks at the
 * PrestaShop 9 conflict only once the API version has matched. Nothing here keeps state between
 * calls.
 */
#include "vrk/shop/helpers.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "vrk/base/counts.hpp"
#include "vrk/base/encode.hpp"
#include "vrk/base/utf8.hpp"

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

// Encoding comes before joining: "a,b" and "c" give "a%2Cb,c", which still splits into two texts
// at the plain comma.
std::string join_encoded(std::span<const std::string> texts) {
  std::vector<std::string> encoded;
  encoded.reserve(texts.size());
  for (const auto& t : texts) encoded.push_back(percent_encode(t));
  return join_texts(encoded);
}

std::string module_query(const PromoQuery& query) {
  // Ids win when both members are set. A list that is present but empty still gives "ids=", which
  // is not the empty query that stands for all promotions.
  if (query.ids) return "ids=" + join_ids(*query.ids);
  if (!query.campaign) return {};
  return "campaign=" + percent_encode(*query.campaign);
}

// Ids 3 and 7 of type "invoice" without a period give "ids=3,7&type=invoice&split=0"; the split
// flag is written either way, the two dates only together.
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
  // The value was taken by value, so its member can be moved out without touching anything of the
  // caller's.
  return std::move(*it);
}

AppError module_missing() { return AppError::module_outdated("vrkbridge", "aucun"); }

bool is_module_missing(const AppError& e) {
  // Compares with a freshly built error rather than testing a kind alone, so a version mismatch
  // from check_module_api, with other texts, is not mistaken for an absent module.
  return e == module_missing();
}

std::string url_origin(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  // The search starts behind "://", whose own slashes would otherwise end the origin. Without a
  // path, query or fragment, end is npos and substr takes the whole URL.
  const auto end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end));
}

AppError no_answer_error(std::string_view url, const HttpFailure& failure) {
  std::string text;
  if (failure.bad_certificate) {
    text = bad_certificate_text;
  } else {
    std::string host = url_origin(url);
    if (const auto at = host.find("://"); at != std::string::npos) host.erase(0, at + 3);
    // url_origin gives an empty text for a URL without "://"; the message then names the URL as it
    // was given.
    text = "aucune réponse de " + (host.empty() ? std::string(url) : host);
  }
  text += " (";
  text += failure.text;
  text += ')';
  return AppError::network(text);
}

namespace {

bool ascii_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
}

// Only the text is lowered, so the prefix must be passed in lower case; find_nocase hands its
// needle on under the same condition.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::size_t find_nocase(std::string_view text, std::string_view needle, std::size_t from) {
  // The sum on the left avoids an unsigned subtraction that would wrap round when the needle is
  // longer than the text.
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i)
    if (starts_with_nocase(text.substr(i), needle)) return i;
  return std::string_view::npos;
}

}  // namespace

// One pass over the page. Tags and white space write nothing but set `space`, which put turns into
// a single blank before the next piece. Runs therefore fold, and no such blank opens or ends the
// text: "A", a closing tag, a line break, an opening tag and "B" give "A B".
std::string html_to_text(std::string_view html, std::size_t limit) {
  static constexpr std::pair<std::string_view, std::string_view> entities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
  std::string out;
  bool space = false;
  std::size_t i = 0;
  const auto put = [&](std::string_view piece) {
    if (space && !out.empty()) out += ' ';
    space = false;
    out += piece;
  };
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      // A script, a style or a comment goes whole; any other tag is a word break.
      std::string_view close;
      if (starts_with_nocase(html.substr(i), "<script"))
        close = "</script>";
      else if (starts_with_nocase(html.substr(i), "<style"))
        close = "</style>";
      else if (html.substr(i).starts_with("<!--"))
        close = "-->";
      std::size_t end = close.empty() ? html.find('>', i) : find_nocase(html, close, i);
      // An unclosed tag, script, style or comment ends the walk: the rest of the page is dropped
      // and the text gathered so far is kept.
      if (end == std::string_view::npos) break;
      i = end + (close.empty() ? 1 : close.size());
      space = true;
      continue;
    }
    if (ascii_space(c)) {
      space = true;
      ++i;
      continue;
    }
    // An ampersand that starts none of the listed entities falls through and is copied like an
    // ordinary character.
    if (c == '&') {
      bool read = false;
      for (const auto& [name, value] : entities)
        if (html.substr(i).starts_with(name)) {
          put(value);
          i += name.size();
          read = true;
          break;
        }
      if (read) continue;
    }
    std::size_t next = i;
    (void)base::utf8_next(html, next);
    put(html.substr(i, next - i));
    i = next;
  }
  // Cut on a character, never inside one.
  std::size_t pos = 0, count = 0;
  while (pos < out.size() && count < limit) {
    (void)base::utf8_next(out, pos);
    ++count;
  }
  // Bytes are left over only when the limit stopped the count, so a text of exactly `limit`
  // characters gets no ellipsis.
  if (pos < out.size()) {
    out.resize(pos);
    out += "…";
  }
  return base::utf8_sanitize(out);
}

// The API versions must be equal: a module newer than this program is refused just like an older
// one.
base::Status check_module_api(const records::ShopMeta& meta) {
  // KVR_MODULE_API: the module's own version file (module/vrkbridge/classes/VrkBridgeVersion.php).
  if (meta.api_version == KVR_MODULE_API) return {};
  return base::fail(
      AppError::module_outdated("api v" + std::to_string(KVR_MODULE_API),
                                meta.module_version + " (api v" + std::to_string(meta.api_version) + ")"));
}

std::uint64_t elapsed_ms(Clock::time_point started) {
  // The steady clock does not follow changes of the system time, so the difference cannot turn
  // negative and wrap in the unsigned result.
  const auto d = Clock::now() - started;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

namespace {

// The dotted numbers of a version ("9.0.0" → 9, 0, 0); nothing when a part is not a number.
std::optional<std::vector<unsigned>> version_numbers(std::string_view text) {
  std::vector<unsigned> out;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first non-digit, so the end must be compared as well: "8.1.x" gives
    // nothing, and so does "9.", whose last part is empty.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.push_back(n);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

// Modules before this one kept files that PrestaShop 9 loads in every request of its kernel
// and that end it: the back office and the Admin API are lost, the Webservice still answers.
constexpr unsigned first_module_for_ps9[] = {1, 5, 0};

// An unreadable version on either side counts as no conflict. Module 1.4.9 compares as 1, 4, 9
// before 1, 5, 0 and is reported on PrestaShop 9. Without the padding, "1.5" would be the shorter
// list and wrongly sort before 1, 5, 0.
bool takes_ps9_down(const records::ShopMeta& meta) {
  const auto ps = version_numbers(meta.ps_version);
  auto module = version_numbers(meta.module_version);
  if (!ps || !module || ps->front() < 9) return false;
  // "1.5" is 1.5.0
  if (module->size() < std::size(first_module_for_ps9)) module->resize(std::size(first_module_for_ps9), 0);
  return std::lexicographical_compare(module->begin(), module->end(), std::begin(first_module_for_ps9),
                                      std::end(first_module_for_ps9));
}

}  // namespace

// Unreadable module data is only a warning, while a wrong API version is a failure. A matching
// module is ok, unless takes_ps9_down lowers it to a warning with the cure added to the detail.
CheckStep shop_status_line(base::Result<records::ShopMeta> meta, Clock::time_point started) {
  CheckStep step{"module", "Module vrkbridge", StepStatus::ok, std::nullopt, 0};
  if (!meta) {
    step.status = StepStatus::warning;
    step.detail = base::app_error_display(meta.error());
    if (is_module_missing(meta.error())) *step.detail += ", puis relancez le test";
  } else if (auto api = check_module_api(*meta); !api) {
    step.status = StepStatus::failed;
    step.detail = base::app_error_display(api.error());
  } else {
    const auto it = meta->counts.find("product");
    // A shop that sends no "product" count is shown with 0 products.
    const std::uint64_t products = it == meta->counts.end() ? 0 : it->second;
    step.detail = "vrkbridge " + meta->module_version + " \u00B7 PrestaShop " + meta->ps_version +
                  " \u00B7 " + base::french_count(products) + " produits";
    if (takes_ps9_down(*meta)) {
      step.status = StepStatus::warning;
      *step.detail +=
          " : sur PrestaShop 9, cette version du module bloque le back-office et l'Admin API ; supprimez le "
          "dossier modules/vrkbridge de la boutique (accès aux fichiers), puis téléversez la version fournie "
          "avec l'app (Modules › Téléverser un module)";
    }
  }
  step.duration_ms = elapsed_ms(started);
  return step;
}

// A null error makes the step ok and leaves it without detail; error_status matters only when
// there is an error.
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
  static constexpr std::pair<std::string_view, std::string_view> labels[] = {
      {"https", "HTTPS"},
      {"auth", "Webservice · clé API"},
      {"version", "Version"},
      {"permissions", "Permissions de la clé"},
      {"module", "Module vrkbridge"},
      {"oauth", "OAuth2"},
      {"api", "Admin API · lecture des produits"},
      {"scopes", "Scopes"},
  };
  for (const auto id : ids) {
    // An id missing from the table serves as its own label. Steps go to the end in the order of
    // `ids`, without a check for one already there.
    std::string_view label = id;
    for (const auto& [known, text] : labels)
      if (known == id) label = text;
    steps.push_back(CheckStep{std::string(id), std::string(label), StepStatus::skipped, std::nullopt, 0});
  }
  return steps;
}

std::string check_step_to_json(const CheckStep& step) { return base::write_json(step); }
std::string connection_test_to_json(const ConnectionTest& test) { return base::write_json(test); }

}  // namespace vrk::shop
