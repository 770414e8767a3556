/*
 * Decodes a received base64 text into a parsed file, prepares what the mapping step shows of it
 * and keeps the file in the shop's import slot. The slot is set last, so an open that fails leaves
 * the earlier file in place. Later steps get the file through open_import_file.
 */
#include "import/open_file.hpp"

#include <utility>

#include "import/profiles.hpp"
#include "vrk/base/encode.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/import/columns.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::import::ImportFile;
using vrk::import::ImportOpenResult;

// The caller gets its own share of the file, which stays alive even if another open replaces the
// slot meanwhile.
Result<std::shared_ptr<const OpenImport>> open_import_file(ShopSession& shop) {
  auto open = shop.import_slot.get();
  if (!open) return fail(AppError::validation("aucun fichier ouvert"));
  return open;
}

namespace {

// What the mapping step shows of a cell; the open file keeps it whole for the plan.
constexpr std::size_t kSampleChars = 200;

// Counts characters, not bytes, so a cut never splits one: 200 "é" (400 bytes) come back whole,
// 201 are cut after byte 400 and get the "…".
std::string sample_of(std::string_view text) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < kSampleChars && pos < text.size(); ++n) vrk::base::utf8_next(text, pos);
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "…";
}

}  // namespace

std::vector<std::vector<std::string>> import_samples(const ImportFile& file) {
  const std::size_t columns = file.headers.size();
  std::vector<std::vector<std::string>> samples(columns);
  // Counts the columns that have their three samples, which ends the reading early; one column
  // with fewer filled cells makes the loop go to the last row.
  std::size_t full = 0;
  for (std::size_t r = 0; r < file.rows.size() && full < columns; ++r) {
    file.rows[r].for_each_text([&](std::size_t column, std::string_view text) {
      // A row may be longer than the headers, and its extra cells have no sample list. Leaving at
      // three also keeps a column from being counted as full twice.
      if (column >= columns || samples[column].size() >= 3) return;
      samples[column].push_back(sample_of(text));
      if (samples[column].size() == 3) ++full;
    });
  }
  return samples;
}

Result<ImportOpenResult> import_open(ShopSession& shop, JournalState& journal, std::string name,
                                     std::string data) {
  // Decoded where it was received; the bytes then become the held text of a UTF-8 file,
  // so the file is held once.
  if (!vrk::base::base64_decode_in_place(data)) return fail(AppError::validation("fichier illisible"));
  // Measured after decoding, as base64 text is about a third longer than its bytes.
  if (data.size() > kMaxImportBytes)
    return fail(AppError::validation("fichier trop volumineux (50 Mo au plus)"));
  VRK_TRY(read, vrk::import::read_owned_import_file(name, std::move(data)));
  vrk::import::strip_formula_quotes(read);
  auto open = std::make_shared<OpenImport>(OpenImport{std::move(name), std::move(read)});
  const ImportFile& file = open->file;

  ImportOpenResult out;
  out.samples = import_samples(file);
  VRK_TRY(profiles, load_import_profiles(journal, shop.profile.id));
  const auto suggestion = vrk::import::suggest_product_mapping(file.headers);
  if (const auto* profile = pick_import_profile(profiles, file.headers)) {
    out.mapping = apply_import_profile(*profile, file.headers, suggestion);
    out.key = profile->key;
    out.profile = profile->name;
  } else {
    out.mapping = suggestion;
    out.key = vrk::import::MatchKey::Reference;
  }
  // Moved only now, once the picked profile's mapping, key and name have been taken.
  out.profiles = std::move(profiles);
  for (const auto& f : vrk::import::field_infos) out.fields.emplace_back(f.key, f.label);
  for (const auto& f : vrk::import::customer_field_infos) out.customer_fields.emplace_back(f.key, f.label);
  out.customer_mapping = vrk::import::suggest_customer_mapping(file.headers);
  out.name = open->name;
  out.rows = file.rows.size();
  out.headers = file.headers;
  out.encoding = file.encoding;
  out.separator = file.separator;
  out.valueless_formulas = file.rows.valueless_formulas();

  shop.import_slot.set(std::move(open));
  // The next plan that needs combinations fetches them again instead of using those kept for the
  // earlier file.
  shop.import_combinations_cache.set(nullptr);
  return out;
}

}  // namespace vrk::app
