/*
 * Returns KVR_VERSION, which the build has to define as text.
 */
#include "version.hpp"

namespace vrk::app {
std::string_view program_version() { return KVR_VERSION; }
}  // namespace vrk::app
