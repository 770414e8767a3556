#pragma once
// Stacks of error reports: glibc backtrace() addresses, and the loaded images they fall in
// with their GNU build ids, so a report can be symbolised later from the build's debug files.

#include <cstdint>
#include <string>
#include <vector>

#include "vrk/base/json.hpp"

namespace vrk::app::platform {

struct LoadedImage {
  std::uintptr_t start = 0;  // the first loaded byte
  std::uintptr_t end = 0;    // one past the last
  std::string path;
  std::string build_id;  // lowercase hex, empty when the image has none
};

// The program and every shared object mapped now; the program's path from /proc/self/exe.
std::vector<LoadedImage> loaded_images();
// The running program's own image.
LoadedImage program_image();

// Return addresses of the calling thread, innermost first, without the `skip` innermost.
std::vector<std::uintptr_t> current_stack(int skip);

// {"frames": [...]} oldest call first, each frame naming its image; the images the frames
// fall in are added to `images` (debug_meta's list) once each.
vrk::base::Json stack_json(const std::vector<std::uintptr_t>& stack, vrk::base::Json& images);
// One debug_meta image: code_file, code_id (the build id), debug_id, image_addr, image_size.
vrk::base::Json image_json(const LoadedImage& image);
// The debug id servers derive from an ELF build id: its first 16 bytes as a GUID.
std::string debug_id_of(const std::string& build_id);
std::string hex_address(std::uintptr_t address);

}  // namespace vrk::app::platform
