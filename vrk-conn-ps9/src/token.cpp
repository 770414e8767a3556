// The OAuth2 client-credentials token: the request with its scope negotiation, and the cell
// that keeps one token per connector.
#include <algorithm>
#include <future>
#include <memory>

#include "vrk/base/redact.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/conn_ps9/connector.hpp"
#include "vrk/conn_ps9/token_records.hpp"

namespace vrk::conn_ps9 {

using base::AppError;
using base::fail;
using base::Result;
using shop::HttpFailure;

namespace {

// Serves the text for an answer that is not OAuth: 503 becomes "503 Service Unavailable", while a
// status without an entry, such as 520, gives an empty phrase and is shown as the number alone.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

// The text between the first two backquotes, or nothing when there are fewer than two.
std::optional<std::string> between_backquotes(std::string_view text) {
  const auto first = text.find('`');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('`', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // "scope `order_read` refused" gives order_read. Two backquotes side by side give an empty text,
  // which is not the same as nothing.
  return std::string(text.substr(first + 1, second - first - 1));
}

// Judged by the first character that is not blank: "\n <!DOCTYPE" counts, while JSON and an empty
// or blank body do not.
bool looks_like_html(std::string_view body) {
  const auto start = body.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && body[start] == '<';
}

// "scheme://authority" of an absolute URL, or nothing.
std::string_view origin_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  // The search begins behind "://", whose own slashes would otherwise end the origin at the
  // scheme.
  const auto path = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, path == std::string_view::npos ? url.size() : path);
}

// `location` taken against `from`, with "." and ".." segments worked out; no query kept.
std::string resolved(std::string_view location, std::string_view from) {
  // First a full target is made from one of three forms: absolute, rooted at '/', or relative to
  // the directory of `from`. Then its path is rebuilt segment by segment.
  std::string target;
  if (location.find("://") != std::string_view::npos) {
    target = location;
  } else if (location.starts_with("/")) {
    target = std::string(origin_of(from)) + std::string(location);
  } else {
    // What follows the last slash of `from` is replaced: from ".../admin-api/access_token", the
    // location "../" makes ".../admin-api/../".
    const auto slash = from.rfind('/');
    target = std::string(from.substr(0, slash + 1)) + std::string(location);
  }
  // Cut before the path is split, so a '/' inside a query is not taken for a separator.
  if (const auto cut = target.find_first_of("?#"); cut != std::string::npos) target.resize(cut);
  const std::string origin(origin_of(target));
  std::vector<std::string> kept;
  std::string_view rest = std::string_view(target).substr(origin.size());
  // Each turn takes the segment between the leading '/' and the next one. For "/admin-api/../",
  // admin-api is kept, ".." takes it away again, and the empty segment at the end is kept, which
  // leaves the origin with a final slash.
  while (!rest.empty()) {
    const auto end = rest.find('/', 1);
    std::string_view seg = rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (seg == "..") {
      // A ".." at the root has nothing to take away and is ignored.
      if (!kept.empty()) kept.pop_back();
    } else if (seg != "." && !(seg.empty() && !rest.empty())) {
      kept.emplace_back(seg);
    }
  }
  std::string out = origin;
  for (const auto& k : kept) out += "/" + k;
  return out;
}

// The scheme stays out: the shop's front page may be served over plain HTTP.
std::string_view without_scheme(std::string_view url) {
  const auto at = url.find("://");
  if (at != std::string_view::npos) url.remove_prefix(at + 3);
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

// A redirect of `from` to the shop's front page: "../" from below the API root, or the root itself.
bool redirects_home(std::optional<std::string_view> location, std::string_view from, std::string_view shop) {
  // The resolved target and the shop are compared without scheme and final slashes. For a request
  // to access_token below the shop's root, "../" matches, while a page such as "/fr/" does not.
  if (!location) return false;
  std::string_view l = *location;
  while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
  while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
  // A blank header names no target, though resolved would still make an address of it.
  if (l.empty()) return false;
  return without_scheme(resolved(l, from)) == without_scheme(shop);
}

// A text the shop sent, past the secret mask: what else looks like a secret goes too.
std::string from_answer(std::string_view text) {
  // Where the text may hold the client secret, masked has to run first, while the secret still
  // stands in it whole.
  return base::redact_secrets(text);
}

}  // namespace

std::string AdminApiConnector::masked(std::string_view text) const {
  // An empty secret would be found at each position without moving `from` on, and the loop would
  // never end.
  if (client_secret_.empty()) return std::string(text);
  std::string out;
  std::size_t from = 0;
  // The search goes on behind the last hit, so the inserted mark is not searched again. With the
  // secret "abc", "xabcy" becomes "x[jeton]y".
  for (auto at = text.find(client_secret_); at != std::string_view::npos;
       at = text.find(client_secret_, from)) {
    out.append(text, from, at - from);
    out += "[jeton]";
    from = at + client_secret_.size();
  }
  out.append(text, from);
  return out;
}

// Empty when both lists are. The lists are worded apart because a refused scope can be ticked for
// the client, whereas an unknown one is not offered by the shop at all. request_token uses the
// same text when no scope is left.
std::string scope_report(const TokenGrant& grant, std::string_view client_id) {
  const auto joined = [](const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
      if (!out.empty()) out += ", ";
      out += from_answer(n);
    }
    return out;
  };
  std::string text;
  if (!grant.refused_scopes.empty()) {
    text =
        "manquants : " + joined(grant.refused_scopes) + " — à cocher dans Paramètres avancés › Admin API › ";
    text += client_id;
  }
  if (!grant.unknown_scopes.empty()) {
    if (!text.empty()) text += " ; ";
    text += "non proposés par cette boutique : " + joined(grant.unknown_scopes);
  }
  return text;
}

// Negotiates the scopes by repetition: a refusal that names a scope takes it off the list, records
// it in the grant and sends the request again with the rest. With a, b and c, where b is unknown,
// the second request asks for a and c. The list shrinks at each repetition, so the negotiation
// ends. The token cell is not touched here; cached_token stores the grant.
Result<TokenGrant> AdminApiConnector::request_token(std::span<const std::string> left_out) const {
  // The secret never leaves for a shop that is not reached over TLS.
  if (!shop_.starts_with("https://")) return fail(AppError::auth("l'Admin API exige HTTPS"));
  const std::string url = url_of("access_token");
  std::vector<std::string_view> scopes;
  for (const auto s : requested_scopes)
    if (std::ranges::find(left_out, s) == left_out.end()) scopes.push_back(s);
  TokenGrant grant;
  for (;;) {
    // OAuth2 takes the scopes as one text with spaces between them, rebuilt at each turn because
    // the list may have shrunk.
    std::string scope;
    for (const auto s : scopes) {
      if (!scope.empty()) scope += ' ';
      scope += s;
    }
    shop::HttpRequest req;
    req.method = shop::HttpMethod::Post;
    req.url = url;
    req.content_type = "application/x-www-form-urlencoded";
    // The body is a form, so each value is encoded: an '&' or '=' within the secret would
    // otherwise start another field.
    req.body = "grant_type=client_credentials&client_id=" + shop::percent_encode(client_id_) +
               "&client_secret=" + shop::percent_encode(client_secret_) +
               "&scope=" + shop::percent_encode(scope);
    const auto answer = http_->send(req);
    if (!answer) return fail(map_transport_error(answer.error(), url));
    const std::string body = base::utf8_sanitize(answer->body);
    const long status = answer->status;

    if (status >= 200 && status <= 299) {
      auto ok = parse_token_ok_body(body);
      if (!ok) return fail(AppError::server(from_answer(masked(ok.error().text()))));
      // The grant already holds the scopes given up in earlier turns, so the caller sees them
      // beside the token.
      grant.access_token = std::move(ok->access_token);
      grant.expires_in = ok->expires_in;
      return grant;
    }
    // Looked for before the body is parsed, so it is recognised whether or not the answer has the
    // form of an OAuth error.
    if (body.find("Use HTTPS protocol") != std::string::npos)
      return fail(AppError::auth("l'Admin API exige HTTPS"));
    // A file of a module that ends every request of the shop's kernel with a redirect home.
    if (status >= 300 && status <= 399 && redirects_home(answer->header("Location"), url, shop_))
      return fail(AppError::shop_setting(
          "la boutique redirige l'Admin API vers sa page d'accueil : module vrkbridge à mettre à jour ou à "
          "retirer"));
    auto err = parse_oauth_err_body(body);
    if (!err) {
      // PrestaShop 8 has no such address; PrestaShop 9 answers the same page while the API is off.
      if (status == 404 || looks_like_html(body))
        return fail(AppError::shop_setting(
            "pas d'Admin API à cette adresse (HTTP " + std::to_string(status) +
            " sur /admin-api/access_token) : en PrestaShop 8 ou plus ancien, choisissez la connexion "
            "Webservice ; en PrestaShop 9, activez l'Admin API (Paramètres avancés › Admin API) et, en "
            "multiboutique, son option multiboutique"));
      // Masked before html_to_text reworks the text: a secret altered by it would no longer be
      // found.
      const std::string shown = masked(body);
      std::string code = std::to_string(status);
      if (const auto phrase = reason_phrase(status); !phrase.empty()) {
        code += ' ';
        code += phrase;
      }
      std::string text = "HTTP " + code + " sur " + url + " : réponse non OAuth (";
      text += from_answer(shop::html_to_text(shown, 80));
      text += "). Vérifiez que l'URL est la racine de la boutique (https://domaine, sans /admin… ni /fr).";
      return fail(AppError::server(std::move(text)));
    }
    if (err->error == "invalid_client")
      return fail(
          AppError::auth("Client ID ou secret refusés (invalid_client) : recopiez-les depuis Paramètres "
                         "avancés › Admin API, et vérifiez que le client est activé"));
    // Stays without a value when the error is not about a scope; the general message with code,
    // description and hint then ends the request.
    std::optional<std::string> refused;
    const bool unknown = err->error == "invalid_scope";
    if (unknown) {
      // A hint without a name gives an empty one, which is not in the list, so the request ends
      // below as a refused scope.
      refused = between_backquotes(err->hint).value_or("");
    } else if (err->error == "access_denied" && err->hint.find("scope") != std::string::npos) {
      refused = between_backquotes(err->hint);
    }
    if (!refused) {
      std::string text =
          from_answer(masked(err->error)) + " : " + from_answer(masked(err->error_description));
      if (!err->hint.empty()) text += " (" + from_answer(masked(err->hint)) + ")";
      return fail(AppError::auth(std::move(text)));
    }
    const auto it = std::find(scopes.begin(), scopes.end(), *refused);
    // A name that is not in the list, or no longer in it, would leave the next request the same as
    // this one, so the negotiation stops here.
    if (it == scopes.end()) return fail(AppError::auth("scope refusé : " + from_answer(masked(*refused))));
    // The two lists have different futures: cached_token notes the unknown scopes and leaves them
    // out next time, while refused ones are asked for again.
    scopes.erase(it);
    (unknown ? grant.unknown_scopes : grant.refused_scopes).push_back(std::move(*refused));
    if (scopes.empty())
      return fail(AppError::auth("aucun scope accordé (" + scope_report(grant, client_id_) + ")"));
  }
}

template <class F>
auto AdminApiConnector::with_token_cell(F&& fn) const {
  // Wait for the cell: queued behind the run that holds it, resumed when it passes the turn.
  auto turn = std::make_shared<std::promise<void>>();
  auto mine = turn->get_future();
  // The callback can run on the thread that passes the turn. It holds a share of the promise,
  // which therefore lives until set_value has returned, even if this function has gone on.
  token_turn_.take([turn] { turn->set_value(); });
  mine.wait();
  // Passes the turn on each way out, an exception from fn included; a turn that was kept would
  // leave those behind it waiting.
  struct Pass {
    base::Turns& turns;
    ~Pass() { turns.pass(); }
  } pass{token_turn_};
  // fn must not come back here through cached_token or drop_token: it would wait for the turn it
  // holds itself.
  return fn();
}

// The request runs inside the cell, so callers who arrive meanwhile wait and then find the new
// token instead of asking for one each. A failed request stores nothing, and the next caller tries
// again.
Result<std::string> AdminApiConnector::cached_token() const {
  return with_token_cell([this]() -> Result<std::string> {
    if (token_ && options_.now() < token_->expiry) return token_->access_token;
    VRK_TRY(grant, request_token(scopes_left_out()));
    // Noted at once, so the next token request leaves them out even before a meta has been read.
    note_unknown_scopes(grant.unknown_scopes);
    using std::chrono::seconds;
    using Instant = std::chrono::steady_clock::time_point;
    const Instant now = options_.now();
    // The token is given up 60 seconds early, so that a request does not start with one about to
    // lapse. 3600 is kept for 3540; 60 or less gives 0, so the token serves this caller and the
    // next one asks anew.
    const std::uint64_t keep = grant.expires_in > 60 ? grant.expires_in - 60 : 0;
    // A lifetime past what the clock can hold keeps the token for as long as it can.
    const auto room = now.time_since_epoch().count() < 0
                          ? seconds::max()
                          : std::chrono::duration_cast<seconds>(Instant::max() - now);
    // Compared before adding, because a sum past the clock's end would overflow.
    const Instant expiry = keep >= static_cast<std::uint64_t>(room.count())
                               ? Instant::max()
                               : now + seconds(static_cast<seconds::rep>(keep));
    // Requests with the earlier token may still be under way, so its KnownSecret is kept for one
    // replacement more.
    if (token_) last_token_known_ = std::move(token_known_);
    token_known_ = base::KnownSecret(grant.access_token);
    token_ = CachedToken{grant.access_token, expiry};
    return std::move(grant.access_token);
  });
}

// Sets the record to start from and the callback for later changes; the callback is not called
// here, and scopes already noted stay noted.
void AdminApiConnector::remember_unknown_scopes(std::optional<UnknownScopes> known, KeepUnknownScopes keep) {
  std::lock_guard lock(unknown_m_);
  unknown_ = std::move(known);
  keep_unknown_ = std::move(keep);
}

// Joins what was noted since the last meta with the settled record, each name once. The result is
// a copy, so the lock is not held while request_token sends.
std::vector<std::string> AdminApiConnector::scopes_left_out() const {
  std::lock_guard lock(unknown_m_);
  std::vector<std::string> out = unknown_noted_;
  if (unknown_)
    for (const auto& s : unknown_->scopes)
      if (std::ranges::find(out, s) == out.end()) out.push_back(s);
  return out;
}

// A token answer does not tell the shop's versions, so the names wait here until
// settle_unknown_scopes can file them under those of a meta.
void AdminApiConnector::note_unknown_scopes(const std::vector<std::string>& scopes) const {
  std::lock_guard lock(unknown_m_);
  for (const auto& s : scopes)
    if (std::ranges::find(unknown_noted_, s) == unknown_noted_.end()) unknown_noted_.push_back(s);
}

// Say the record holds a and b has been noted. A meta with the same versions makes it a and b; one
// with another version drops a and starts a new record with b alone. If nothing was noted, such a
// change hands the callback an empty record. The callback runs under the lock, so it must not come
// back to these scope methods.
void AdminApiConnector::settle_unknown_scopes(const records::ShopMeta& meta) const {
  std::lock_guard lock(unknown_m_);
  bool changed = false;
  if (unknown_ &&
      (unknown_->ps_version != meta.ps_version || unknown_->module_version != meta.module_version)) {
    // Another PrestaShop or module may declare other scopes: everything is asked again.
    unknown_.reset();
    changed = true;
  }
  for (auto& s : unknown_noted_) {
    if (!unknown_) unknown_ = UnknownScopes{meta.ps_version, meta.module_version, {}};
    if (std::ranges::find(unknown_->scopes, s) == unknown_->scopes.end()) {
      unknown_->scopes.push_back(std::move(s));
      changed = true;
    }
  }
  // The loop may have moved the names out, so the emptied strings must not stay behind as noted
  // scopes.
  unknown_noted_.clear();
  // Under the lock, so two meta reads keep their records in the order they settled them.
  if (changed && keep_unknown_) keep_unknown_(unknown_);
}

void AdminApiConnector::drop_token(const std::string& token) const {
  with_token_cell([&] {
    // Another caller may have replaced the token while this one waited for its 401, and the new
    // token has to survive. Two callers refused with the same token thus cause one renewal.
    if (!token_ || token_->access_token != token) return;
    token_.reset();
    // With token_ now empty, cached_token skips its own move and does not overwrite what is kept
    // here.
    last_token_known_ = std::move(token_known_);
  });
}

}  // namespace vrk::conn_ps9
