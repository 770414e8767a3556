/*
 * Reads the requested number of bytes with getrandom, continuing after a short read, then writes
 * each byte as two digits: 0x4f becomes "4f", so the text is twice as long.
 */
#include "platform/random.hpp"

#include <sys/random.h>

namespace vrk::app::platform {

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace vrk::app::platform
