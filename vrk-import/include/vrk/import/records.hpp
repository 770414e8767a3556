#pragma once
// The records the import screen exchanges with the native side: the preview options, the
// saved import profiles, the customer preview lines and the answers of the import commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrk/base/record.hpp"
#include "vrk/import/columns.hpp"

namespace vrk::import {

enum class MatchKey : std::uint8_t { Reference, Ean13 };
enum class RowAction : std::uint8_t { Update, Create, Unchanged, Missing, Error };

// The options of a product import preview.
struct Options {
  ProductMapping mapping;
  MatchKey key = MatchKey::Reference;
  bool create = false;
};

// A profile's columns: header text to field (none: the column is not imported), written
// in the order of the file they were saved from; a header given twice keeps its last value.
struct ProfileColumns {
  std::vector<std::pair<std::string, std::optional<Field>>> entries;
  // Sets a header's value in place, or appends it.
  void set(std::string header, std::optional<Field> field);
  const std::optional<Field>* find(std::string_view header) const;
  bool empty() const { return entries.empty(); }
};

// A saved column mapping, by header text.
struct Profile {
  std::string name;
  ProfileColumns columns;
  MatchKey key = MatchKey::Reference;
};

struct CustomerDiff {
  CustomerField field = CustomerField::Email;
  std::string before, after;
};

// One line of the customer import preview.
struct CustomerPlanRow {
  std::uint64_t line = 0;
  std::string key;  // the row's e-mail
  std::string name;
  RowAction action = RowAction::Update;
  std::vector<CustomerDiff> diffs;
  std::string detail;
};

// One before/after pair of a product import row; `field` is the column's own field.
struct RowDiff {
  Field field = Field::Reference;
  std::string before, after;
};

// One line of the product import preview. A row starts as an error without product.
struct ImportPlanRow {
  std::uint64_t line = 0;
  std::string key;  // the key cell trimmed, as written
  std::string name;
  std::optional<std::uint64_t> product_id;
  RowAction action = RowAction::Error;
  std::vector<RowDiff> diffs;
  std::string detail;
};

// Rows per action, in the order of `RowAction`.
struct ImportCounts {
  std::uint64_t update = 0, create = 0, unchanged = 0, missing = 0, error = 0;
  // One more row of that action.
  void add(RowAction action);
  // The rows of another count besides.
  void add(const ImportCounts& other) {
    update += other.update;
    create += other.create;
    unchanged += other.unchanged;
    missing += other.missing;
    error += other.error;
  }
};

// The answer of a preview: the stored plan and one line per file row.
template <class Line>
struct PlanSummary {
  std::uint64_t plan_id = 0;
  std::string label;
  ImportCounts counts;
  std::uint64_t sent = 0;
  std::vector<Line> lines;
  // Products the plan would leave priced under their purchase price (the keeper may apply
  // all the same), and products it would rename.
  std::uint64_t below_cost = 0;
  std::uint64_t renames = 0;
};
using CustomerImportPlanSummary = PlanSummary<CustomerPlanRow>;
using ImportPlanSummary = PlanSummary<ImportPlanRow>;

// The answer of import_open.
struct ImportOpenResult {
  std::string name;
  std::uint64_t rows = 0;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> samples;  // per column, up to three values
  std::string encoding;
  std::string separator;
  ProductMapping mapping;
  MatchKey key = MatchKey::Reference;
  std::vector<Profile> profiles;
  std::optional<std::string> profile;
  std::vector<std::pair<std::string, std::string>> fields;  // [key, label]
  std::vector<std::pair<std::string, std::string>> customer_fields;
  CustomerMapping customer_mapping;
  std::uint64_t valueless_formulas = 0;  // cells holding a formula saved without its value
};

// One element of a product or customer column mapping: null, a key, or {key: null}.
vrk::base::Result<std::optional<Field>> deserialize_import_field(const vrk::base::Json& value);
vrk::base::Result<std::optional<CustomerField>> deserialize_customer_field(const vrk::base::Json& value);
// The field of a key, compared exactly.
vrk::base::Result<Field> import_field_identifier(std::string_view key);

// The stored list of profiles read whole: every entry must be a Profile; a failure names
// its position ("… at line 1 column 9").
vrk::base::Result<std::vector<Profile>> read_profile_list(std::string_view text);
std::string serialize_import_profile(const Profile& profile);

// The stored list as the import commands keep it: entry by entry, so that an entry that
// does not read as a Profile (one of a newer version, one damaged by hand) is kept in its
// place as its stored text, and written back byte for byte.
struct StoredProfiles {
  struct Entry {
    std::optional<Profile> profile;
    std::string text;  // the stored text of an entry that is no Profile
  };
  std::vector<Entry> entries;

  std::vector<Profile> profiles() const;
  // Every profile of that name taken out, then `profile` appended.
  void put(Profile profile);
};
// A text that is not a JSON array holds no profiles.
StoredProfiles read_stored_profiles(std::string_view text);
std::string write_stored_profiles(const StoredProfiles& stored);

}  // namespace vrk::import

template <>
struct vrk::base::EnumTexts<vrk::import::MatchKey> {
  static constexpr std::array list = {
      std::pair{vrk::import::MatchKey::Reference, std::string_view("reference")},
      std::pair{vrk::import::MatchKey::Ean13, std::string_view("ean13")}};
};

template <>
struct vrk::base::EnumTexts<vrk::import::RowAction> {
  static constexpr std::array list = {
      std::pair{vrk::import::RowAction::Update, std::string_view("update")},
      std::pair{vrk::import::RowAction::Create, std::string_view("create")},
      std::pair{vrk::import::RowAction::Unchanged, std::string_view("unchanged")},
      std::pair{vrk::import::RowAction::Missing, std::string_view("missing")},
      std::pair{vrk::import::RowAction::Error, std::string_view("error")}};
};

template <>
struct vrk::base::Kind<vrk::import::ProfileColumns> {
  using Columns = vrk::import::ProfileColumns;
  using Value = std::optional<vrk::import::Field>;
  static std::string expected() { return "a map"; }
  static void read_text(JsonReader& r, Columns& out) {
    if (r.peek_nonws() != '{') r.invalid_type(expected());
    r.consume();
    r.enter();
    out.entries.clear();
    for (bool first = true; !r.object_next(first); first = false) {
      std::string key;
      r.read_string(key);
      r.expect_colon();
      Value v;
      Kind<Value>::read_text(r, v);
      out.set(std::move(key), v);
    }
    r.leave();
  }
  static void read_value(const Json& v, Columns& out) {
    if (!v.is_object()) detail::value_failure(invalid_type_message(describe_json(v), expected()));
    out.entries.clear();
    for (const auto& [k, e] : v.get_ref<const Json::object_t&>()) {
      Value f;
      Kind<Value>::read_value(e, f);
      out.set(k, f);
    }
  }
  static void write(JsonWriter& w, const Columns& v) {
    w.begin_object();
    for (const auto& [k, e] : v.entries) {
      w.key(k);
      Kind<Value>::write(w, e);
    }
    w.end_object();
  }
};

template <>
struct vrk::base::Members<vrk::import::Options> {
  using T = vrk::import::Options;
  static constexpr std::string_view name = "Options";
  static constexpr auto list =
      std::tuple{member("mapping", &T::mapping), member("key", &T::key), member("create", &T::create)};
};

template <>
struct vrk::base::Members<vrk::import::Profile> {
  using T = vrk::import::Profile;
  static constexpr std::string_view name = "Profile";
  static constexpr auto list =
      std::tuple{member("name", &T::name), member("columns", &T::columns), member("key", &T::key)};
};

template <>
struct vrk::base::Members<vrk::import::CustomerDiff> {
  using T = vrk::import::CustomerDiff;
  static constexpr std::string_view name = "CustomerDiff";
  static constexpr auto list =
      std::tuple{member("field", &T::field), member("before", &T::before), member("after", &T::after)};
};

template <>
struct vrk::base::Members<vrk::import::CustomerPlanRow> {
  using T = vrk::import::CustomerPlanRow;
  static constexpr std::string_view name = "CustomerPlanRow";
  static constexpr auto list =
      std::tuple{member("line", &T::line),     member("key", &T::key),     member("name", &T::name),
                 member("action", &T::action), member("diffs", &T::diffs), member("detail", &T::detail)};
};

template <>
struct vrk::base::Members<vrk::import::RowDiff> {
  using T = vrk::import::RowDiff;
  static constexpr std::string_view name = "RowDiff";
  static constexpr auto list =
      std::tuple{member("field", &T::field), member("before", &T::before), member("after", &T::after)};
};

template <>
struct vrk::base::Members<vrk::import::ImportPlanRow> {
  using T = vrk::import::ImportPlanRow;
  static constexpr std::string_view name = "ImportPlanRow";
  static constexpr auto list = std::tuple{member("line", &T::line),     member("key", &T::key),
                                          member("name", &T::name),     member("productId", &T::product_id),
                                          member("action", &T::action), member("diffs", &T::diffs),
                                          member("detail", &T::detail)};
};

template <>
struct vrk::base::Members<vrk::import::ImportCounts> {
  using T = vrk::import::ImportCounts;
  static constexpr std::string_view name = "ImportCounts";
  static constexpr auto list = std::tuple{member("update", &T::update), member("create", &T::create),
                                          member("unchanged", &T::unchanged), member("missing", &T::missing),
                                          member("error", &T::error)};
};

template <class Line>
struct vrk::base::Members<vrk::import::PlanSummary<Line>> {
  using T = vrk::import::PlanSummary<Line>;
  static constexpr std::string_view name = "ImportPlanSummary";
  static constexpr auto list = std::tuple{member("planId", &T::plan_id),       member("label", &T::label),
                                          member("counts", &T::counts),        member("sent", &T::sent),
                                          member("belowCost", &T::below_cost), member("renames", &T::renames),
                                          member("lines", &T::lines)};
};

template <>
struct vrk::base::Members<vrk::import::ImportOpenResult> {
  using T = vrk::import::ImportOpenResult;
  static constexpr std::string_view name = "ImportOpenResult";
  static constexpr auto list = std::tuple{member("name", &T::name),
                                          member("rows", &T::rows),
                                          member("headers", &T::headers),
                                          member("samples", &T::samples),
                                          member("encoding", &T::encoding),
                                          member("separator", &T::separator),
                                          member("mapping", &T::mapping),
                                          member("key", &T::key),
                                          member("profiles", &T::profiles),
                                          member("profile", &T::profile),
                                          member("fields", &T::fields),
                                          member("customerFields", &T::customer_fields),
                                          member("customerMapping", &T::customer_mapping),
                                          member("valuelessFormulas", &T::valueless_formulas)};
};
