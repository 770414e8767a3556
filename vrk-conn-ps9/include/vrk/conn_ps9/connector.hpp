#pragma once
// The shop connector over PrestaShop 9's administration API and the companion module's
// resources below it, with an OAuth2 client-credentials token.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/known_secrets.hpp"
#include "vrk/base/turns.hpp"
#include "vrk/shop/connector.hpp"
#include "vrk/shop/http_client.hpp"

namespace vrk::conn_ps9 {

// The scopes asked for, in this order.
inline constexpr std::string_view requested_scopes[] = {"product_read",   "product_write", "category_read",
                                                        "category_write", "customer_read", "customer_write",
                                                        "vrk_read",       "vrk_write"};

struct TokenGrant {
  std::string access_token;
  std::uint64_t expires_in = 0;
  // Both in the order the shop named them: the scopes the client was not given
  // (access_denied), and those the shop does not declare at all (invalid_scope).
  std::vector<std::string> refused_scopes;
  std::vector<std::string> unknown_scopes;
};

// The scopes a shop answered invalid_scope for, with the versions its meta gave then: while
// both versions stay, a token request leaves those scopes out.
struct UnknownScopes {
  std::string ps_version;
  std::string module_version;
  std::vector<std::string> scopes;
  friend bool operator==(const UnknownScopes&, const UnknownScopes&) = default;
};
// Keeps the record for later runs; nullopt forgets it.
using KeepUnknownScopes = std::function<void(const std::optional<UnknownScopes>&)>;

// What the scope negotiation found, as the keeper reads it: the scopes to tick for the
// client, then those this shop does not offer; empty when both lists are.
std::string scope_report(const TokenGrant& grant, std::string_view client_id);

// What a connector may be given besides the profile; tests inject the time-out and clock.
struct AdminApiOptions {
  std::chrono::milliseconds timeout{20000};
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

// "Network" with "délai dépassé" for a time-out, else with the client's own text.
base::AppError map_transport_error(const shop::HttpFailure& failure, std::string_view url);

class AdminApiConnector final : public shop::ShopConnector {
public:
  // `shop` is already cleaned (no spaces around, no trailing "/"). Sends nothing; fails with
  // Network and the HTTP client's text when the client cannot be built.
  static base::Result<std::unique_ptr<AdminApiConnector>> create(std::string shop, std::string client_id,
                                                                 std::string client_secret, bool insecure_tls,
                                                                 AdminApiOptions options = {});

  // "{shop}/admin-api/{path}", trailing "/" of the shop and leading "/" of the path removed.
  std::string url_of(std::string_view path) const;
  // A typed GET below the API root ("vrk/meta", query included), with a token from the cell.
  template <class T>
  base::Result<T> get_json(std::string_view path, base::Result<T> (*reader)(std::string_view)) const;
  base::Result<base::Json> get_json(std::string_view path) const;
  base::Result<records::ShopMeta> fetch_shop_meta(const std::string& token) const;

  // The token endpoint, scopes negotiated, every scope asked but those of `left_out`;
  // touches no cell.
  base::Result<TokenGrant> request_token(std::span<const std::string> left_out = {}) const;
  // The cell's token while it is fresh, else a new one; one fetch at a time.
  base::Result<std::string> cached_token() const;
  // The shop refused `token`: the cell lets it go (unless it already holds a newer one), so
  // the next call asks for a new token.
  void drop_token(const std::string& token) const;

  // The record kept from an earlier run, and where a changed one goes. Called before the
  // connector is shared; without it, what this connector learns lasts as long as it does.
  void remember_unknown_scopes(std::optional<UnknownScopes> known, KeepUnknownScopes keep);
  // The scopes a token request leaves out now.
  std::vector<std::string> scopes_left_out() const;

  base::Result<records::ShopMeta> get_meta() const override;
  base::Result<records::ProductPage> get_products(std::uint64_t after_id, std::uint32_t limit) const override;
  base::Result<records::ProductPage> get_products_range(std::uint64_t after_id, std::uint64_t before,
                                                        std::uint32_t limit) const override;
  base::Result<records::ProductPage> get_products_by_ids(shop::Ids ids) const override;
  base::Result<std::vector<records::CategoryRow>> get_categories() const override;
  base::Result<records::Promos> get_promos(const shop::PromoQuery& query) const override;
  base::Result<records::Combinations> get_combinations(shop::Ids product_ids) const override;
  base::Result<records::OrdersPage> get_orders(std::uint64_t after_id, std::uint32_t limit,
                                               std::uint32_t days) const override;
  base::Result<records::OrdersPage> get_orders_range(std::uint64_t after_id, std::uint64_t before,
                                                     std::uint32_t limit) const override;
  base::Result<std::vector<records::OrderRow>> get_orders_by_ids(shop::Ids ids) const override;
  base::Result<std::vector<records::OrderLine>> get_order_lines(shop::Ids order_ids) const override;
  base::Result<records::OrderPdf> get_order_pdf(const shop::PdfQuery& query) const override;
  base::Result<base::Json> get_order(std::uint64_t order_id) const override;
  base::Result<records::PeriodData> get_accounting(std::string_view from, std::string_view to) const override;
  base::Result<base::Json> get_customer(std::uint64_t customer_id) const override;
  base::Result<base::Json> get_cart_rules(std::optional<std::uint64_t> id) const override;
  base::Result<records::CustomersPage> get_customers(std::uint64_t after_id,
                                                     std::uint32_t limit) const override;
  base::Result<records::CustomersPage> get_customers_range(std::uint64_t after_id, std::uint64_t before,
                                                           std::uint32_t limit) const override;
  base::Result<std::vector<records::CustomerRow>> get_customers_by_ids(shop::Ids ids) const override;
  base::Result<base::Json> query_customers(std::string_view query) const override;
  base::Result<records::TextsData> get_texts(shop::Ids product_ids) const override;
  base::Result<std::vector<records::GroupRow>> get_groups() const override;
  base::Result<records::ProductFields> get_product_fields(shop::Ids product_ids,
                                                          std::span<const std::string> keys) const override;
  base::Result<std::vector<records::NamedRef>> get_manufacturers() const override;
  base::Result<base::Json> get_category_texts(std::uint64_t category_id) const override;
  base::Result<records::ChangesPage> get_changes(std::uint64_t cursor, std::uint32_t limit) const override;
  base::Result<records::BulkResponse> post_bulk(const records::BulkRequest& request) const override;
  shop::ConnectionTest check_connection() const override;

private:
  AdminApiConnector(std::string shop, std::string client_id, std::string client_secret,
                    std::shared_ptr<shop::HttpClient> http, AdminApiOptions options);
  // The GET with the bearer header; the answer or the transport's failure.
  std::expected<shop::HttpResponse, shop::HttpFailure> send_get(std::string_view path,
                                                                const std::string& token) const;
  base::Result<std::string> get_body(std::string_view path) const;
  // The member `data` of a generic answer, unread; a non-object answer names the path.
  base::Result<base::Json> get_data(std::string_view path) const;
  base::Result<records::CustomersPage> customers_page(std::string_view path) const;
  // The secret, wherever a text taken from an answer holds it, as "[jeton]".
  std::string masked(std::string_view text) const;
  // The error of a 401 on `path`: the token goes, and the user is told a new try gets another.
  base::AppError refused_token(std::string_view path, const std::string& token) const;
  // The scopes the shop said it does not know, noted until the meta tells their versions.
  void note_unknown_scopes(const std::vector<std::string>& scopes) const;
  // The meta's versions: a kept record of other versions is forgotten, the noted scopes
  // are kept under these.
  void settle_unknown_scopes(const records::ShopMeta& meta) const;
  // Runs `fn` holding the token cell, behind the runs that came first.
  template <class F>
  auto with_token_cell(F&& fn) const;

  std::string shop_;
  std::string client_id_;
  std::string client_secret_;
  base::KnownSecret client_secret_known_;  // out of every error report while the connector lives
  std::shared_ptr<shop::HttpClient> http_;
  AdminApiOptions options_;

  // The token cell: only the run holding `token_turn_` reads or writes it; the others wait
  // in its queue, and the turn passes on in arrival order.
  struct CachedToken {
    std::string access_token;
    std::chrono::steady_clock::time_point expiry;  // reused while now is strictly before it
  };
  mutable base::Turns token_turn_;
  mutable std::optional<CachedToken> token_;
  // The cell's token and the one before it, out of every error report.
  mutable base::KnownSecret token_known_, last_token_known_;

  mutable std::mutex unknown_m_;
  mutable std::optional<UnknownScopes> unknown_;    // bound to the versions it names
  mutable std::vector<std::string> unknown_noted_;  // found since, versions not read yet
  KeepUnknownScopes keep_unknown_;
};

template <class T>
base::Result<T> AdminApiConnector::get_json(std::string_view path,
                                            base::Result<T> (*reader)(std::string_view)) const {
  auto body = get_body(path);
  if (!body) return base::fail(std::move(body.error()));
  auto record = reader(*body);
  if (!record) {
    std::string text(path);
    text += " illisible : ";
    text += shop::undecodable_body_text;
    return base::fail(base::AppError::server(std::move(text)));
  }
  return record;
}

}  // namespace vrk::conn_ps9
