// XLSX: the ZIP container opened in memory with libzip, every XML part streamed through
// expat, the first worksheet's cells kept as they come. The stages stand in files of their
// own (xlsx_archive, xlsx_workbook, xlsx_strings, xlsx_sheet, xlsx_stretches); this one
// leads from the package to the first sheet's rows.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "xlsx_internal.hpp"

namespace vrk::import {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::base::Status;

namespace {

// The threads that read one sheet at most, the inflating one included. Five parsers keep
// pace with the inflating and merging thread; with three, it waited on them.
constexpr std::size_t max_sheet_threads = 6;

}  // namespace

Result<ImportFile> read_xlsx(std::string_view bytes, const ReadLimits& limits) {
  detail::SheetStretches how;
  return read_xlsx(bytes, limits, how);
}

Result<ImportFile> read_xlsx(std::string_view bytes, const ReadLimits& limits, detail::SheetStretches& how) {
  using namespace xlsx_detail;
  const auto archive = Archive::open(bytes);
  if (!archive) return fail(part_error(Part::Workbook, "archive ZIP endommagée"));

  // The package's relationships lead to the workbook.
  const AppError no_workbook = part_error(Part::Workbook, "aucun classeur dans l'archive");
  const auto package_rels = archive->locate("_rels/.rels");
  if (!package_rels) return fail(no_workbook);
  VRK_TRY(package, read_relationships(*archive, *package_rels, limits));
  std::string workbook_part;
  for (const auto& r : package)
    if (!r.external && relationship_is(r.type, "officeDocument")) {
      workbook_part = resolve_target("", r.target);
      break;
    }
  const auto workbook_index = workbook_part.empty() ? std::nullopt : archive->locate(workbook_part);
  if (!workbook_index) return fail(no_workbook);
  WorkbookReader workbook;
  VRK_CHECK(archive->stream(*workbook_index, workbook, Part::Workbook, limits.max_part_bytes));
  if (workbook.sheet_ids.empty()) return fail(AppError::validation("classeur sans feuille"));

  std::vector<Relationship> relationships;
  if (const auto index = archive->locate(rels_of(workbook_part))) {
    VRK_TRY(read, read_relationships(*archive, *index, limits));
    relationships = std::move(read);
  }
  const std::string folder = folder_of(workbook_part);
  auto find_relationship = [&](std::string_view id) -> const Relationship* {
    for (const auto& r : relationships)
      if (r.id == id && !r.external) return &r;
    return nullptr;
  };
  // The first worksheet: chart sheets and the other kinds are passed over.
  std::string sheet_part;
  for (const auto& id : workbook.sheet_ids) {
    const Relationship* r = find_relationship(id);
    if (!r) return fail(part_error(Part::Workbook, "feuille sans partie dans l'archive"));
    if (relationship_is(r->type, "worksheet")) {
      sheet_part = resolve_target(folder, r->target);
      break;
    }
  }
  if (sheet_part.empty()) return fail(AppError::validation("classeur sans feuille"));

  ImportFile file;
  file.encoding = "XLSX";
  detail::RowsBuilder rows(file.rows, limits.max_text_bytes);
  std::optional<SharedStringsReader> shared;
  for (const auto& r : relationships) {
    if (r.external || !relationship_is(r.type, "sharedStrings")) continue;
    const auto index = archive->locate(resolve_target(folder, r.target));
    if (!index) return fail(part_error(Part::Workbook, "textes partagés absents de l'archive"));
    shared.emplace(rows.text(), limits);
    VRK_CHECK(archive->stream(*index, *shared, Part::Workbook, limits.max_part_bytes));
    break;
  }

  const auto sheet_index = archive->locate(sheet_part);
  if (!sheet_index) return fail(part_error(Part::Sheet, "partie absente de l'archive"));
  rows.row_first_text = rows.text().size();
  const std::size_t text_before = rows.text().size();
  const std::size_t threads =
      how.threads != 0 ? how.threads : std::min<std::size_t>(max_sheet_threads, vrk::base::cores());
  std::optional<SheetTable> table(std::in_place, rows, limits);
  std::optional<Status> read;
  if (threads > 1 && archive->stated_size(*sheet_index) >= how.min_sheet_bytes) {
    read = read_in_stretches(*archive, *sheet_index, *table, shared ? &*shared : nullptr, limits, how,
                             threads - 1);
    if (!read) {
      how.serial_again = true;
      rows.restart(text_before, limits.max_text_bytes);
      table.emplace(rows, limits);
    }
  }
  if (!read) {
    SheetReader sheet(*table, shared ? &*shared : nullptr, limits);
    read = archive->stream(*sheet_index, sheet, Part::Sheet, limits.max_part_bytes);
  }
  if (!*read) return fail(read->error());
  const SheetTable& sheet = *table;

  // The used area: the box of the cells that hold a value.
  if (sheet.have_header) {
    const std::uint32_t width = sheet.right - sheet.left + 1;
    file.headers.assign(width, std::string());
    for (auto& [column, text] : table->header_cells) file.headers[column - sheet.left] = std::move(text);
    rows.reframe(sheet.left, width);
  }
  VRK_CHECK(final_checks(file, sheet.data_rows, sheet.cells, limits));
  return file;
}

}  // namespace vrk::import
