#pragma once
// Where the checkout and its build are, for the tests and benchmarks. The values live in the
// one source the build generates (cmake/vrk.cmake, vrk_test_paths), so that no other compile
// line names the checkout and a clone in another folder reuses the compiler cache.

namespace vrk::testing::paths {

extern const char* const source_dir;          // the checkout
extern const char* const python;              // the interpreter the fake peers run under
extern const char* const fakeshop_script;     // testing/fakeshop/server.py
extern const char* const fakereports_script;  // testing/fakereports/server.py
extern const char* const fakeupdates_script;  // testing/fakeupdates/server.py
extern const char* const binary;              // the built program
extern const char* const shot_dir;            // the window tests' screenshots

}  // namespace vrk::testing::paths
