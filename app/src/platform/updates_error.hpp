#pragma once
// Every failure of the update path is Network "mises à jour : {description}".

#include <string>
#include <string_view>

#include "vrk/base/error.hpp"

namespace vrk::app::platform {

inline vrk::base::AppError updates_error(std::string_view description) {
  std::string text(vrk::base::layer_prefix(vrk::base::Layer::Updates));
  text += description;
  return vrk::base::AppError::network(std::move(text));
}

}  // namespace vrk::app::platform
