#pragma once
// Working on stretches of the selected products on a few threads while the cache reads the
// next stretches.
#include <cstddef>
#include <vector>

#include "vrk/base/pipeline.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

// Each stretch of products handed in is worked on into a Part of its own (vrk::base::Pipeline).
template <class Part>
using StretchPipeline = vrk::base::Pipeline<std::vector<vrk::store::SelectedProduct>, Part>;

// Below this many products one thread does it all.
inline constexpr std::size_t products_per_stretch = 4096;

using vrk::base::stretch_threads;

// Workers beside the reading thread for `products` products: none for a small selection.
inline std::size_t stretch_workers(std::size_t products) {
  return products <= products_per_stretch ? 0 : stretch_threads() - 1;
}

}  // namespace vrk::app
