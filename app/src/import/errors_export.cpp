#include "import/errors_export.hpp"

#include "platform/downloads.hpp"
#include "platform/exports.hpp"
#include "vrk/base/csv_export.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::Result;
using vrk::import::ImportPlanRow;
using vrk::import::RowAction;

std::string errors_file_name(std::string_view open_name) {
  const auto dot = open_name.rfind('.');
  std::string stem = clean_file_name(open_name.substr(0, dot));
  if (stem.empty()) stem = "import";
  return stem + "-erreurs.csv";
}

// Every cell goes through csv_cell: the file is opened in a spreadsheet before it is
// imported again, and the import takes the formula guard off.
std::string rejected_rows_csv(const vrk::import::ImportFile& file, std::span<const ImportPlanRow> rows) {
  std::string out = "Ligne;Motif;";
  for (std::size_t i = 0; i < file.headers.size(); ++i) {
    if (i > 0) out += ';';
    out += vrk::base::csv_cell(file.headers[i]);
  }
  out += "\r\n";
  for (const ImportPlanRow& row : rows) {
    if (row.action != RowAction::Error && row.action != RowAction::Missing) continue;
    out += std::to_string(row.line) + ';' + vrk::base::csv_cell(row.detail) + ';';
    // A line that names no data row keeps no cells.
    if (const auto index = file.rows.index_of_line(row.line)) {
      const auto cells = file.rows[*index];
      for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c > 0) out += ';';
        out += vrk::base::csv_cell(cells[c]);
      }
    }
    out += "\r\n";
  }
  return out;
}

Result<std::filesystem::path> write_rejected_rows(const App& app, const PreparedImport& prepared) {
  return save_to_downloads(app, errors_file_name(prepared.open->name),
                           rejected_rows_csv(prepared.open->file, prepared.plan.rows));
}

Result<std::filesystem::path> import_errors_export(const App& app, ShopSession& shop,
                                                   const vrk::import::Options& options) {
  VRK_TRY(prepared, prepare_product_import(shop, options));
  return write_rejected_rows(app, prepared);
}

}  // namespace vrk::app
