#pragma once
// The rejected rows of a product import ("missing" and "error") saved as a CSV file with
// their line and reason, to be corrected and imported again.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app.hpp"
#include "current.hpp"
#include "import/product_preview.hpp"
#include "vrk/base/error.hpp"
#include "vrk/import/records.hpp"

namespace vrk::app {

// The open file's name cut at its last ".", cleaned ("import" when nothing is left),
// then "-erreurs.csv".
std::string errors_file_name(std::string_view open_name);

// "Ligne;Motif;" and the headers, then each rejected row in plan order: its line, its
// reason and its cells. Cells are written as the file holds them, never disarmed against
// formulas: the file must import again exactly.
std::string rejected_rows_csv(const vrk::import::ImportFile& file,
                              std::span<const vrk::import::ImportPlanRow> rows);

// Writes the rejected rows of `prepared`, with the name and cells of the file it was
// computed from.
vrk::base::Result<std::filesystem::path> write_rejected_rows(const App& app, const PreparedImport& prepared);

// Plans the open file again (combinations from the shop's snapshot) and writes its
// rejected rows; the waiting plan is left as it was.
vrk::base::Result<std::filesystem::path> import_errors_export(const App& app, ShopSession& shop,
                                                              const vrk::import::Options& options);

}  // namespace vrk::app
