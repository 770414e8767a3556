// The update client's version order and release document reader.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/minisign.hpp"
#include "platform/semver.hpp"
#include "platform/updater.hpp"
#include "profiles/portable.hpp"
#include "updates/background.hpp"
#include "updates/check.hpp"
#include "vrk/testing/paths.hpp"

namespace vrk::app::platform {
namespace {

// Turns a literal into a SemVer for the ordering tests. A text that does not parse is recorded as
// a failure without stopping the test, and the default value returned keeps the loops going. The
// streamed message is evaluated only when the expectation fails, so parsed.error() is never read
// on a parsed value.
SemVer v(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
  return parsed ? *parsed : SemVer{};
}

// The list is the specification here: a new entry must go at its exact place, since the test takes
// position as rank. The last entry has 2^64 as its major number, one more than an unsigned 64-bit
// integer holds, so a parser that wrapped it to 0 would rank it lowest and fail.
TEST(SemVerOrder, EachVersionIsBelowEveryLaterOne) {
  // Ascending: SemVer precedence, then build metadata (none lowest, then identifier by identifier).
  const std::vector<std::string_view> ascending = {"0.3.6",         "0.3.7-alpha",
                                                   "0.3.7-alpha.1", "0.3.7-alpha.beta",
                                                   "0.3.7-beta",    "0.3.7-beta.1",
                                                   "0.3.7-beta.2",  "0.3.7-beta.11",
                                                   "0.3.7-rc.1",    "0.3.7",
                                                   "0.3.7+b2",      "0.3.7+b2.1",
                                                   "0.3.8-beta.1",  "1.0.0",
                                                   "1.0.0+2",       "1.0.0+10",
                                                   "1.0.0+a",       "1.0.0+a.1",
                                                   "1.0.1",         "1.10.0",
                                                   "2.0.0",         "18446744073709551616.0.0"};
  // Each entry is compared with every later one and not just its neighbour, which also checks that
  // the order is transitive. For example "0.3.7-beta.2" must be below "0.3.7-beta.11" (2 < 11 as
  // numbers, though not as text) and also below "0.3.7".
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    EXPECT_EQ(compare_semver(v(ascending[i]), v(ascending[i])), std::strong_ordering::equal) << ascending[i];
    for (std::size_t j = i + 1; j < ascending.size(); ++j) {
      EXPECT_EQ(compare_semver(v(ascending[i]), v(ascending[j])), std::strong_ordering::less)
          << ascending[i] << " < " << ascending[j];
      // The reversed call is checked separately, because a comparison can be right one way round
      // and wrong the other.
      EXPECT_EQ(compare_semver(v(ascending[j]), v(ascending[i])), std::strong_ordering::greater)
          << ascending[j] << " > " << ascending[i];
    }
  }
  // Build numbers are numbers, leading zeros and all.
  EXPECT_EQ(compare_semver(v("1.0.0+007"), v("1.0.0+7")), std::strong_ordering::equal);
}

TEST(SemVerOrder, TextsThatAreNotVersions) {
  // These are near misses: too few or too many parts, a prefix, outer spaces, empty identifiers, a
  // second plus sign, characters outside the allowed set. "1.0.0-01" is refused for its leading
  // zero, whereas the same zero after a plus sign is accepted, as "1.0.0+007" shows above.
  for (std::string_view text :
       {"0.3", "v0.3.8", "0.3.8-", "", "1", "1.2.3.4", "01.0.0", "1.00.0", " 1.0.0", "1.0.0 ", "1.0.0-01",
        "1.0.0-a..b", "1.0.0-é", "1.0.0+", "1.0.0+a+b", "1.0.0-+b", "1..0", "-1.0.0", "1.0.0_beta"}) {
    auto parsed = parse_semver(text);
    ASSERT_FALSE(parsed.has_value()) << '"' << text << '"';
    // rfind(prefix, 0) looks for a match at position 0 only, so a result of 0 means "starts with".
    // The comparison ends at the opening parenthesis, which leaves the wording of the reason free
    // to change.
    EXPECT_EQ(parsed.error().rfind("« " + std::string(text) + " » n'est pas une version sémantique (", 0), 0u)
        << parsed.error();
  }
  const auto full = v("1.2.3-rc.1+b.007");
  // Identifiers are split at the dots and kept as text: "007" keeps its zeros here, even though
  // compare_semver counts it equal to "7".
  EXPECT_EQ(full.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(full.build, (std::vector<std::string>{"b", "007"}));
}

TEST(ReleaseDocument, ReadForTheLinuxTarget) {
  // One row per document. When error is empty the four middle fields are compared; otherwise only
  // the start of the error is, and those fields stay blank.
  struct Case {
    std::string body;
    std::string version, notes, url, signature;  // notes "-" for none
    std::string error;                           // the start of the description when refused
  };
  // The rows settle which download wins: the target's own platform entry first, then the top-level
  // url and signature. They also separate two failures: a target entry without a signature makes
  // the document unreadable, while a top-level url without one, when the target has no entry,
  // counts as no download at all.
  const std::vector<Case> cases = {
      {R"({"version":"0.3.8","notes":"Corrections","pub_date":"2026-05-01T10:00:00Z",
           "platforms":{"windows-x86_64":{"url":"https://u/w.zip"},
                        "linux-x86_64":{"url":"https://u/l.zip","signature":"c2ln"}}})",
       "0.3.8", "Corrections", "https://u/l.zip", "c2ln", ""},
      // The top-level download when the target has none; pub_date of any kind, notes null.
      {R"({"version":"0.3.8","notes":null,"pub_date":5,"url":"https://u/t.zip","signature":"dA==",
           "platforms":{"windows-x86_64":{"url":"https://u/w.zip","signature":"x"}}})",
       "0.3.8", "-", "https://u/t.zip", "dA==", ""},
      {R"({"version":"0.3.8","url":"https://u/t.zip","signature":"s","extra":[1,2]})", "0.3.8", "-",
       "https://u/t.zip", "s", ""},
      {R"({"notes":"x","url":"https://u/t.zip","signature":"s"})", "", "", "", "",
       "document de version illisible : missing field `version`"},
      {R"({"version":"0.3.8","notes":5,"url":"u","signature":"s"})", "", "", "", "",
       "document de version illisible : invalid type: integer `5`, expected a string"},
      {R"({"version":"0.3.8","platforms":{"linux-x86_64":{"url":"u"}}})", "", "", "", "",
       "document de version illisible : platforms.linux-x86_64 : missing field `signature`"},
      {R"({"version":"0.3.8","platforms":{"windows-x86_64":{"url":"u","signature":"s"}},"url":"u"})", "", "",
       "", "", "le document de version ne propose aucun téléchargement pour linux-x86_64"},
      {R"({"version":"0.3.8","platforms":[]})", "", "", "", "",
       "document de version illisible : invalid type: sequence"},
      {R"({"version":"0.3.8",)", "", "", "", "", "document de version illisible : "},
      {"", "", "", "", "", "document de version illisible : EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto r = read_release_document(c.body, "linux-x86_64");
    // Refused rows end here with continue, so the reads of r below are reached only for rows that
    // must succeed.
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.body;
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error();
    EXPECT_EQ(r->version, c.version);
    // Missing notes and notes set to null both come back as an empty optional, which the "-"
    // stands for.
    EXPECT_EQ(r->notes.value_or("-"), c.notes);
    EXPECT_EQ(r->download.url, c.url);
    EXPECT_EQ(r->download.signature, c.signature);
  }
}

TEST(UpdateKey, TheBuiltInKeyAndTheFormsRefused) {
  // The build's key is the test key of the fake update server outside a distribution build.
  std::ifstream in(std::string(::vrk::testing::paths::source_dir) + "/testing/fakeupdates/keys/test.pub",
                   std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  // Encodes raw text as base64, as the rows below need it both for whole key files and for single
  // key lines. The cast is there because the encoder takes unsigned bytes.
  const auto b64 = [](std::string_view s) {
    return base64_encode({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
  };
  // The build holds the whole key file in base64, comment line included. The key line inside that
  // file is base64 as well, so reaching the key bytes takes two decodings.
  ASSERT_EQ(builtin_update_key(), b64(file));
  // Index of the first character after the comment's line feed. The two slices below leave out the
  // line feeds, and the second one relies on the file ending in exactly one of them.
  const auto comment_end = file.find('\n') + 1;
  const std::string comment = file.substr(0, comment_end - 1);
  const std::string line = file.substr(comment_end, file.size() - comment_end - 1);
  const std::string raw = *base64_decode(line);
  // 42 bytes are a 2-byte algorithm label, an 8-byte key id and a 32-byte Ed25519 public key,
  // which is why the id is compared from offset 2 and the key from offset 10.
  ASSERT_EQ(raw.size(), 42u);
  auto key = read_minisign_key(builtin_update_key());
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->id.data()), 8), raw.substr(2, 8));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->key.data()), 32), raw.substr(10));

  struct Case {
    std::string name, text;  // text: what the build would hold
    std::string error;       // empty: read
  };
  std::string loose = b64(file);
  // Relies on the text ending in a single '=', so that the character before it is the last data
  // character. That character's two lowest bits are then unused and zero; adding one, 'E' to 'F'
  // for instance, sets one of them while the decoded bytes stay the same. A key file of another
  // length modulo 3 would need a different change.
  loose[loose.size() - 2] = static_cast<char>(loose[loose.size() - 2] + 1);  // padding bits set
  const std::string not_key = "la clé des mises à jour n'est pas un fichier de clé publique minisign";
  const std::string bad_line = "la ligne de la clé des mises à jour n'est pas une clé minisign Ed25519";
  // The rows go through the layers from outside in: the base64 of the whole file, its two-line
  // form, then the key line itself. Each layer has its own message, and here messages are compared
  // whole. Line endings are lenient, since CRLF and a missing last line feed are both read.
  const std::vector<Case> cases = {
      {"CRLF", b64(comment + "\r\n" + line + "\r\n"), ""},
      {"no last line feed", b64(comment + "\n" + line), ""},
      {"padding bits set", loose, "la clé des mises à jour n'est pas en base64 canonique"},
      {"padding left out", b64(file).substr(0, b64(file).find('=')),
       "la clé des mises à jour n'est pas en base64 canonique"},
      {"a third line", b64(file + "x\n"), not_key},
      {"no comment line", b64(line + "\n"), not_key},
      {"another comment", b64("comment: x\n" + line + "\n"), not_key},
      {"41 bytes", b64(comment + "\n" + b64(raw.substr(0, 41)) + "\n"), bad_line},
      {"prehashed label", b64(comment + "\n" + b64("ED" + raw.substr(2)) + "\n"), bad_line},
      {"key line not canonical", b64(comment + "\n" + line.substr(0, line.size() - 1) + "\n"), bad_line},
  };
  for (const auto& c : cases) {
    auto got = read_minisign_key(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(got->key, key->key) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace vrk::app::platform

namespace vrk::app {
namespace {

using namespace std::chrono_literals;

// The loop with the program's default waits on a clock of the test's own: each check takes
// 5 s of it, and the next wait counts from the check's end.
TEST(UpdateLoop, TheDefaultScheduleOnAFakeClock) {
  // now moves only when the test moves it: to due_at when a wait is over, and by 5 s inside each
  // check.
  std::chrono::milliseconds now{0}, due_at{0};
  // The continuation of the one pending wait; empty while no wait is pending.
  std::function<void()> due;
  std::vector<std::chrono::milliseconds> waits, checks_at, offers_at;
  UpdateInfo offer{"0.3.7", "stable", "0.3.8", std::nullopt};
  UpdateInfo none{"0.3.7", "stable", std::nullopt, std::nullopt};
  // One answer per check, in order. The two silent ones, no version and a failure, sit between
  // offers, so the test also shows that the loop carries on after them.
  const std::vector<vrk::base::Result<UpdateInfo>> answers = {
      offer, none, vrk::base::fail(vrk::base::AppError::network("mises à jour : délai dépassé")), offer,
      offer};
  auto loop = std::make_shared<UpdateLoop>();
  const UpdateSettings defaults;
  loop->first_delay = defaults.first_delay;
  loop->interval = defaults.interval;
  // Records the wait and keeps its continuation instead of sleeping. A second wait asked for while
  // one is pending fails the test.
  loop->wait = [&](std::chrono::milliseconds d, std::function<void()> then) {
    ASSERT_FALSE(due) << "one wait at a time";
    waits.push_back(d);
    due_at = now + d;
    due = std::move(then);
  };
  // The start time is recorded before the clock advances, and its count picks the answer: the
  // first check reads answers[0].
  loop->check = [&]() -> vrk::base::Result<UpdateInfo> {
    checks_at.push_back(now);
    const auto& answer = answers[checks_at.size() - 1];
    now += 5s;
    return answer;
  };
  loop->offer = [&](const UpdateInfo& info) {
    EXPECT_EQ(info.version, "0.3.8");
    offers_at.push_back(now);
  };
  // Starting the loop must only ask for the first wait; no check may run before that wait is over.
  run_update_loop(loop);
  EXPECT_TRUE(checks_at.empty());
  while (checks_at.size() < answers.size()) {
    ASSERT_TRUE(due);
    now = due_at;
    // The continuation is taken out and due cleared before the call, because running it makes the
    // loop ask for its next wait, which requires due to be empty. The explicit nullptr is needed
    // since a moved-from std::function may still hold something.
    auto run = std::move(due);
    due = nullptr;
    run();
  }
  // A check starting at 60 s ends at 65 s; 21,600 s (6 hours) later the next starts at 21,665 s,
  // so starts are 21,605 s apart.
  const std::chrono::milliseconds cycle = 21'600s + 5s;
  EXPECT_EQ(waits.front(), 60s);
  // One more wait than checks: the loop has already asked for its next wait when the fifth check's
  // continuation returns.
  EXPECT_EQ(waits.size(), answers.size() + 1);
  for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_EQ(waits[i], 21'600s);
  EXPECT_EQ(checks_at, (std::vector<std::chrono::milliseconds>{60s, 60s + cycle, 60s + 2 * cycle,
                                                               60s + 3 * cycle, 60s + 4 * cycle}));
  // An offer is told each time it is seen, at the end of its check; none and failures are silent.
  EXPECT_EQ(offers_at, (std::vector<std::chrono::milliseconds>{65s, 65s + 3 * cycle, 65s + 4 * cycle}));
}

}  // namespace
}  // namespace vrk::app
