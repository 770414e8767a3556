#pragma once
// Working on stretches of the selected products (or of the shop's answers about them) on a few
// threads while the next stretches are read.
#include <cstddef>
#include <future>
#include <utility>
#include <vector>

#include "vrk/base/error.hpp"
#include "vrk/base/pipeline.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

// Each stretch handed in is worked on into a Part of its own (vrk::base::Pipeline). A stretch
// is a run of the cache's selected products unless told otherwise.
template <class Part, class Stretch = std::vector<vrk::store::SelectedProduct>>
class StretchPipeline : public vrk::base::Pipeline<Stretch, Part> {
  using Base = vrk::base::Pipeline<Stretch, Part>;

 public:
  using Base::Base;
  using typename Base::InOrder;
  using typename Base::Work;

  // Every stretch waits for `ready`, a read made beside the first stretches that their work
  // needs; its failure stops the pipeline as the work's own would.
  StretchPipeline(std::shared_future<vrk::base::Status> ready, Work work, std::size_t workers,
                  InOrder in_order = {})
      : Base(
            [ready = std::move(ready), work = std::move(work)](const Stretch& stretch,
                                                               Part& part) -> vrk::base::Status {
              VRK_CHECK(ready.get());
              return work(stretch, part);
            },
            workers, std::move(in_order)) {}
};

// Below this many products one thread does it all.
inline constexpr std::size_t products_per_stretch = 4096;

using vrk::base::stretch_threads;

// Workers beside the reading thread for `products` products: none for a small selection.
inline std::size_t stretch_workers(std::size_t products) {
  return products <= products_per_stretch ? 0 : stretch_threads() - 1;
}

}  // namespace vrk::app
