/*
 * Turns the calling thread's return addresses into the frames and image list of a Sentry event.
 * loaded_images walks the mapped ELF objects through dl_iterate_phdr, and collect records each
 * one's address range, path and build id. stack_json matches the addresses from current_stack
 * against those ranges and describes the images it hit. Nothing is cached, so each call sees the
 * objects mapped at that moment.
 */
#include "platform/report_stack.hpp"

#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <set>

namespace vrk::app::platform {

namespace {

std::string hex_bytes(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0xf];
  }
  return out;
}

// Walks the notes of each PT_NOTE segment in memory until it finds the GNU build id; an image
// without one gives an empty text.
std::string build_id_of(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    const unsigned char* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
      // Name and descriptor are padded to 4 bytes: a size of 5 takes 8. A 20-byte id with its
      // 4-byte name fills 12 + 4 + 20 = 36 bytes.
      const std::size_t name_size = (note->n_namesz + 3) & ~std::size_t{3};
      const std::size_t desc_size = (note->n_descsz + 3) & ~std::size_t{3};
      const unsigned char* name = p + sizeof(ElfW(Nhdr));
      const unsigned char* desc = name + name_size;
      // A note that claims to run past its segment ends the walk of that segment, before its
      // descriptor is read.
      if (desc + note->n_descsz > end) break;
      // The 4 bytes compared include the terminating zero, which n_namesz counts.
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::equal(name, name + 4, "GNU"))
        return hex_bytes(desc, note->n_descsz);
      p = desc + desc_size;
    }
  }
  return {};
}

std::string program_path() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating zero, so the length comes from its result; a failure gives an
  // empty path.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

int collect(dl_phdr_info* info, std::size_t, void* data) {
  auto& out = *static_cast<std::vector<LoadedImage>*>(data);
  std::uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    lo = std::min<std::uintptr_t>(lo, info->dlpi_addr + ph.p_vaddr);
    hi = std::max<std::uintptr_t>(hi, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  // An object with no loadable segment is skipped. Returning 0 continues the iteration; any other
  // value would stop it.
  if (lo >= hi) return 0;
  LoadedImage image{lo, hi, info->dlpi_name ? info->dlpi_name : "", build_id_of(info)};
  // The program itself comes first and has no name of its own.
  if (out.empty() && image.path.empty()) image.path = program_path();
  out.push_back(std::move(image));
  return 0;
}

}  // namespace

std::vector<LoadedImage> loaded_images() {
  std::vector<LoadedImage> out;
  ::dl_iterate_phdr(collect, &out);
  return out;
}

LoadedImage program_image() {
  auto images = loaded_images();
  // The front is the program because dl_iterate_phdr reports it first.
  return images.empty() ? LoadedImage{} : images.front();
}

std::vector<std::uintptr_t> current_stack(int skip) {
  void* frames[128];
  const int n = ::backtrace(frames, 128);
  std::vector<std::uintptr_t> out;
  // The extra 1 drops current_stack's own frame. The list starts with the innermost call, so past
  // 128 frames it is the outermost that are missing.
  for (int i = skip + 1; i < n; ++i) out.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  return out;
}

std::string hex_address(std::uintptr_t address) {
  char buf[2 + 2 * sizeof(std::uintptr_t) + 1];
  std::snprintf(buf, sizeof buf, "0x%jx", static_cast<std::uintmax_t>(address));
  return buf;
}

// A longer id is cut to 32 digits and a shorter one padded with zeros. For example,
// 0123456789abcdef0011223344556677 becomes 67452301-ab89-efcd-0011-223344556677.
std::string debug_id_of(const std::string& build_id) {
  std::string hex = build_id.substr(0, 32);
  hex.resize(32, '0');
  // The first three fields of a GUID are little-endian.
  auto swapped = [&](std::size_t at, std::size_t bytes) {
    std::string out;
    for (std::size_t i = bytes; i-- > 0;) out += hex.substr(at + 2 * i, 2);
    return out;
  };
  return swapped(0, 4) + "-" + swapped(8, 2) + "-" + swapped(12, 2) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

vrk::base::Json image_json(const LoadedImage& image) {
  vrk::base::Json j = {{"type", "elf"},
                       {"code_file", image.path},
                       {"image_addr", hex_address(image.start)},
                       {"image_size", image.end - image.start}};
  if (!image.build_id.empty()) {
    // The code id keeps the full build id, while the debug id holds only its first 16 bytes,
    // reordered.
    j["code_id"] = image.build_id;
    j["debug_id"] = debug_id_of(image.build_id);
  }
  return j;
}

vrk::base::Json stack_json(const std::vector<std::uintptr_t>& stack, vrk::base::Json& images) {
  const auto loaded = loaded_images();
  // Indices into loaded: an image hit by several frames is listed once, and the list follows load
  // order.
  std::set<std::size_t> used;
  auto frames = vrk::base::Json::array();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    vrk::base::Json frame = {{"instruction_addr", hex_address(*it)}};
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      // The end is exclusive. An address in no image still gives a frame, with only its
      // instruction address.
      if (*it < loaded[i].start || *it >= loaded[i].end) continue;
      frame["package"] = loaded[i].path;
      frame["image_addr"] = hex_address(loaded[i].start);
      used.insert(i);
      break;
    }
    frames.push_back(std::move(frame));
  }
  // An existing list is extended; any other value is replaced by an empty list first.
  if (!images.is_array()) images = vrk::base::Json::array();
  for (std::size_t i : used) images.push_back(image_json(loaded[i]));
  return {{"frames", std::move(frames)}};
}

}  // namespace vrk::app::platform
