#pragma once
// The texts a full copy's text index is made of (each written row's id, name, reference
// and EAN13), kept in a file beside the side file while the copy fills it, so that the
// index can be built on a thread of its own while the side file's indexes are made.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "vrk/base/error.hpp"
#include "vrk/base/unique_fd.hpp"
#include "vrk/records/product.hpp"

namespace vrk::store::detail {

class TextSpool {
 public:
  using Each = std::function<vrk::base::Status(std::uint64_t id, std::string_view name,
                                               std::string_view reference, std::string_view ean13)>;

  // A new, empty file at `path` (an earlier one is replaced); removed with the spool.
  static vrk::base::Result<std::shared_ptr<TextSpool>> create(const std::filesystem::path& path);
  TextSpool(const TextSpool&) = delete;
  TextSpool& operator=(const TextSpool&) = delete;
  ~TextSpool();

  // Keeps one written page's texts; from several threads at once.
  vrk::base::Status append(std::span<const vrk::records::ProductRow> rows);
  // Every row kept, the pages in the order of their first id (ranged fetchers hand them
  // over in several runs of ascending ids; the text index is built fastest in id order).
  vrk::base::Status each(const Each& f) const;

 private:
  struct Page {
    std::uint64_t first_id = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  TextSpool(std::filesystem::path path, vrk::base::UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  vrk::base::UniqueFd fd_;
  mutable std::mutex lock_;
  std::uint64_t end_ = 0;
  std::vector<Page> pages_;
};

}  // namespace vrk::store::detail
