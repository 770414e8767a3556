// A fuzzing harness for one reader entry (KVR_FUZZ_ENTRY, one binary per entry). The input is
// an answer body. Besides crashes and sanitizer reports, it aborts when an error has no
// position or when a record read does not read back the same from its own written text.
//
// Built by scripts/fuzz with AFL++; run alone it reads one body from stdin or from the file
// named as its argument, which replays a crashing input.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include "vrk/base/json.hpp"
#include "vrk/base/record.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/conn_ps9/token_records.hpp"
#include "vrk/records/bulk.hpp"
#include "vrk/records/category.hpp"
#include "vrk/records/change.hpp"
#include "vrk/records/combination.hpp"
#include "vrk/records/meta.hpp"
#include "vrk/records/named_ref.hpp"
#include "vrk/records/orders.hpp"
#include "vrk/records/product.hpp"
#include "vrk/records/promo.hpp"

#ifdef __AFL_FUZZ_TESTCASE_LEN
#ifdef KVR_FUZZ_PERSISTENT
__AFL_FUZZ_INIT();
#endif
#endif

namespace {

using namespace vrk::records;
using namespace vrk::conn_ps9;
using vrk::base::Json;
using vrk::base::parse_json_value_body;

[[noreturn]] void fault(std::string_view what, std::string_view detail) {
  std::cerr << what << ": " << detail << "\n";
  std::abort();
}

template <class T>
std::string write_back(const T& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return vrk::base::write_json_value(v);
  } else {
    return vrk::base::write_json(v);
  }
}

constexpr std::string_view entry_name = [] {
#define KVR_NAME(x) #x
#define KVR_NAME_OF(x) KVR_NAME(x)
  return std::string_view(KVR_NAME_OF(KVR_FUZZ_ENTRY));
}();
// The token request hands its entries the body already made valid UTF-8.
constexpr bool takes_text = entry_name == "parse_token_ok_body" || entry_name == "parse_oauth_err_body";

auto read(std::string_view body) {
  if constexpr (takes_text) {
    return KVR_FUZZ_ENTRY(vrk::base::utf8_sanitize(body));
  } else {
    return KVR_FUZZ_ENTRY(body);
  }
}

void one(std::string_view body) {
  const auto got = read(body);
  if (!got) {
    if (got.error().text().find(" at line ") == std::string::npos)
      fault("error without position", got.error().text());
    return;
  }
  const std::string written = write_back(*got);
  const auto again = read(written);
  if (!again) fault("written text not read back", again.error().text());
  if (!(*again == *got)) fault("written text read back differently", written);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__AFL_FUZZ_TESTCASE_LEN) && defined(KVR_FUZZ_PERSISTENT)
  __AFL_INIT();
  const unsigned char* buf = __AFL_FUZZ_TESTCASE_BUF;
  while (__AFL_LOOP(10000)) {
    one(std::string_view(reinterpret_cast<const char*>(buf),
                         static_cast<std::size_t>(__AFL_FUZZ_TESTCASE_LEN)));
  }
#else
  std::string body;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    body.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    body.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  one(body);
#endif
  return 0;
}
