#pragma once
// Opening an import file: the page's base64 text read once, kept in the open shop, and
// the mapping step's answer.

#include <memory>
#include <string>
#include <vector>

#include "current.hpp"
#include "journal_state.hpp"
#include "vrk/base/error.hpp"
#include "vrk/import/reader.hpp"
#include "vrk/import/records.hpp"

namespace vrk::app {

// The largest file the import takes, in decoded bytes.
inline constexpr std::size_t kMaxImportBytes = 52'428'800;

// The open import file of the shop (shared, never copied), or Validation "aucun fichier ouvert".
vrk::base::Result<std::shared_ptr<const OpenImport>> open_import_file(ShopSession& shop);

// Per header, the first three non-empty cells of its column, in file order.
std::vector<std::vector<std::string>> import_samples(const vrk::import::ImportFile& file);

// Decodes and reads `data`, and keeps the file as the shop's open import file only once
// every step that can fail has passed. `data` is released right after decoding.
vrk::base::Result<vrk::import::ImportOpenResult> import_open(ShopSession& shop, JournalState& journal,
                                                             std::string name, std::string data);

}  // namespace vrk::app
