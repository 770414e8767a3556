/*
 * Builds the server error that names an operation as not yet available.
 */
#include "vrk/shop/connector.hpp"

namespace vrk::shop {

base::AppError operation_not_available(std::string_view operation) {
  std::string text(operation);
  text += " : pas encore disponible";
  return base::AppError::server(text);
}

}  // namespace vrk::shop
