/*
 * Packs rows into byte pages in a scratch file and later hands them back one by one. An append
 * builds its page in memory, reserves a range of the file under the lock, then writes it with the
 * lock released. Reading copies the page list, sorts it and unpacks each page in turn. A page is
 * listed before its bytes are written, so reading must wait until the appends have returned.
 */
#include "text_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "vrk/base/try.hpp"

namespace vrk::store::detail {

using vrk::base::fail;
using vrk::base::Layer;
using vrk::base::Result;
using vrk::base::Status;

namespace {

vrk::base::AppError spool_error(std::string_view what, int err) {
  return vrk::base::layer_error(
      Layer::CatalogCache, std::string(what) + " du fichier des textes de la copie : " + std::strerror(err));
}

void put(std::string& out, const void* p, std::size_t n) {
  out.append(static_cast<const char*>(p), n);
}

void put_text(std::string& out, std::string_view s) {
  const auto n = static_cast<std::uint32_t>(s.size());
  put(out, &n, sizeof n);
  out += s;
}

// Reads what put_text wrote; false past the end.
bool take_text(std::string_view& in, std::string_view& s) {
  std::uint32_t n = 0;
  if (in.size() < sizeof n) return false;
  std::memcpy(&n, in.data(), sizeof n);
  in.remove_prefix(sizeof n);
  // Checked before the cut, since substr would quietly return a shorter text. The view points into
  // the caller's buffer.
  if (in.size() < n) return false;
  s = in.substr(0, n);
  in.remove_prefix(n);
  return true;
}

}  // namespace

Result<std::shared_ptr<TextSpool>> TextSpool::create(const std::filesystem::path& path) {
  vrk::base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(spool_error("création impossible", errno));
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<TextSpool>(new TextSpool(path, std::move(fd)));
}

TextSpool::~TextSpool() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove(path_, ignored);
}

Status TextSpool::append(std::span<const vrk::records::ProductRow> rows) {
  if (rows.empty()) return {};
  std::string bytes;
  std::size_t size = 0;
  // The 12 is three 4-byte lengths: texts of 5, 3 and 13 bytes make a row of 8 + 12 + 21 = 41.
  for (const auto& r : rows)
    size += sizeof(std::uint64_t) + 12 + r.name.size() + r.reference.size() + r.ean13.size();
  bytes.reserve(size);
  std::uint64_t first = rows.front().id;
  for (const auto& r : rows) {
    first = std::min(first, r.id);
    put(bytes, &r.id, sizeof r.id);
    put_text(bytes, r.name);
    put_text(bytes, r.reference);
    put_text(bytes, r.ean13);
  }
  std::uint64_t at = 0;
  {
    std::lock_guard guard(lock_);
    at = end_;
    // Pages of 100 and 50 bytes get offsets 0 and 100, leaving end_ at 150.
    end_ += bytes.size();
    pages_.push_back({first, at, bytes.size()});
  }
  // Each page has its own stretch of the file: the writes need no lock.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, hence the substitute code; a short write just loops for the
    // rest.
    if (n <= 0) return fail(spool_error("écriture impossible", n < 0 ? errno : ENOSPC));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status TextSpool::each(const Each& f) const {
  std::vector<Page> pages;
  {
    std::lock_guard guard(lock_);
    pages = pages_;
  }
  // Only whole pages are ordered; rows inside one keep the order they were appended in.
  std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.first_id < b.first_id; });
  std::string bytes;
  for (const Page& page : pages) {
    bytes.resize(page.size);
    for (std::size_t done = 0; done < page.size;) {
      const ssize_t n =
          ::pread(fd_.get(), bytes.data() + done, page.size - done, static_cast<off_t>(page.offset + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ends before the page does.
      if (n <= 0) return fail(spool_error("lecture impossible", n < 0 ? errno : EIO));
      done += static_cast<std::size_t>(n);
    }
    std::string_view in = bytes;
    while (!in.empty()) {
      std::uint64_t id = 0;
      std::string_view name, reference, ean13;
      if (in.size() < sizeof id) return fail(spool_error("lecture impossible", EIO));
      std::memcpy(&id, in.data(), sizeof id);
      in.remove_prefix(sizeof id);
      if (!take_text(in, name) || !take_text(in, reference) || !take_text(in, ean13))
        return fail(spool_error("lecture impossible", EIO));
      // The views point into `bytes`, which the next page overwrites, so f must copy what it
      // keeps.
      VRK_CHECK(f(id, name, reference, ean13));
    }
  }
  return {};
}

}  // namespace vrk::store::detail
