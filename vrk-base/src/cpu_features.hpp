#pragma once
// What the processor running the program can do, for the paths that use more than the
// build's baseline when it is there.

namespace vrk::base::detail {

#if defined(__x86_64__)
inline bool cpu_has_avx2() {
  __builtin_cpu_init();  // may run before the library's own start-up
  return __builtin_cpu_supports("avx2") != 0;
}
#endif

}  // namespace vrk::base::detail
