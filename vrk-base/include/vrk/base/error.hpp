#pragma once
// The one error type of the program: every layer returns a value or an AppError.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace vrk::base {

class AppError {
public:
  // Order matters: it is the variant's index.
  enum class Kind : std::uint8_t { Network, Auth, Conflict, Validation, ModuleOutdated, Server, ShopSetting };

  static AppError network(std::string_view text) { return AppError(Kind::Network, text); }
  static AppError auth(std::string_view text) { return AppError(Kind::Auth, text); }
  static AppError conflict(std::uint64_t rows);
  static AppError validation(std::string_view text) { return AppError(Kind::Validation, text); }
  static AppError module_outdated(std::string_view required, std::string_view installed);
  static AppError server(std::string_view text) { return AppError(Kind::Server, text); }
  // A setting of the shop or its server to change there; the keeper's to fix, not a fault.
  static AppError shop_setting(std::string_view text) { return AppError(Kind::ShopSetting, text); }

  Kind kind() const { return kind_; }
  // The text payload (Network, Auth, Validation, Server, ShopSetting); empty for the others.
  const std::string& text() const { return text_; }
  std::uint64_t count() const { return count_; }
  const std::string& required() const { return text_; }
  const std::string& installed() const { return installed_; }

  // What a failed shop request says of its fate, beside its text: whether it may have
  // reached the shop, and whether a smaller request may pass where it failed.
  enum class Delivery : std::uint8_t {
    maybe,       // sent (or not known): the shop may have carried it out
    not_sent,    // no connection was made: nothing reached the shop
    timed_out,   // sent, then no answer within the wait (or the host's proxy gave up)
    host_limit,  // the shop's host ran out of memory or time; nothing was applied
  };
  Delivery delivery() const { return delivery_; }
  AppError with_delivery(Delivery d) const {
    AppError e = *this;
    e.delivery_ = d;
    return e;
  }

  // The delivery tag is a hint about the request, not part of what the error says.
  friend bool operator==(const AppError& a, const AppError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.installed_ == b.installed_ && a.count_ == b.count_;
  }

private:
  AppError(Kind kind, std::string_view text);
  Kind kind_;
  std::string text_;       // payload text, or `required` for ModuleOutdated
  std::string installed_;  // ModuleOutdated only
  std::uint64_t count_ = 0;
  Delivery delivery_ = Delivery::maybe;
};

// How a shop gets the companion module; said wherever its absence is.
inline constexpr std::string_view module_install_advice =
    "installez-le sur la boutique (Modules › Téléverser un module)";

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

std::string_view kind_name(AppError::Kind kind);
// The French sentence shown to the user.
std::string app_error_display(const AppError& e);
// Variant name and payload, for fatal-error texts only.
std::string app_error_debug(const AppError& e);
// The object the page receives: {"detail": …, "kind": …}.
nlohmann::json app_error_value(const AppError& e);
// The rejection of a page call; falls back to the serialiser's own message as a string.
nlohmann::json app_error_to_invoke_error(AppError e);
inline nlohmann::json app_error_to_invoke_error_async(AppError e) {
  return app_error_to_invoke_error(std::move(e));
}

// Where a lower-layer failure arises; each has its fixed prefix and variant.
enum class Layer : std::uint8_t { Journal, SalesCache, CatalogCache, Keyring, Updates };
std::string_view layer_prefix(Layer layer);
// A lower layer's message turned into a Server error with the layer's prefix.
AppError layer_error(Layer layer, std::string_view message);

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected(std::move(e)); }

}  // namespace vrk::base
