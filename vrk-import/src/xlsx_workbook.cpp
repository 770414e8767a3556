// The package's parts found by their paths and relationships: the workbook, its sheets and
// its shared strings.
#include <string>
#include <vector>

#include "vrk/base/try.hpp"
#include "xlsx_internal.hpp"

namespace vrk::import::xlsx_detail {

namespace {

// Collects the entries of a relationships part and turns them into the names the package uses.
// Streaming the part through the handler keeps the entries in document order; folder_of and
// resolve_target make a ZIP entry name of a target, relationship_is tests its kind, and
// WorkbookReader gathers the ids that tie sheets to those entries.
class RelationshipsReader : public XmlHandler {
 public:
  void start(Name name, const char** attrs) override {
    if (name.ns != ns_package_rels || name.local != "Relationship") return;
    Relationship r;
    if (const char* v = attribute(attrs, "Id")) r.id = v;
    if (const char* v = attribute(attrs, "Type")) r.type = v;
    if (const char* v = attribute(attrs, "Target")) r.target = v;
    if (const char* v = attribute(attrs, "TargetMode")) r.external = std::string_view(v) == "External";
    list.push_back(std::move(r));
  }
  void end(Name) override {}
  std::vector<Relationship> list;
};

}  // namespace

// Keeps the trailing slash, so a file name can be appended directly: xl/workbook.xml gives xl/,
// and a part at the root gives an empty text.
std::string folder_of(std::string_view part) {
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// For xl/workbook.xml the result is xl/_rels/workbook.xml.rels.
std::string rels_of(std::string_view part) {
  const auto slash = part.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return folder_of(part) + "_rels/" + std::string(file) + ".rels";
}

// A relationship's target, relative to the folder of its source part or absolute from the
// package root, as a ZIP entry name.
std::string resolve_target(std::string_view folder, std::string_view target) {
  std::string joined =
      target.starts_with('/') ? std::string(target.substr(1)) : std::string(folder) + std::string(target);
  // With the folder xl/worksheets/ and the target ../media/a.png, the segments end as xl, media,
  // a.png. A .. with nothing left to remove is ignored, so the name stays inside the root.
  std::vector<std::string> segments;
  std::size_t pos = 0;
  while (pos <= joined.size()) {
    auto slash = joined.find('/', pos);
    if (slash == std::string::npos) slash = joined.size();
    const std::string segment = joined.substr(pos, slash - pos);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    // After the last segment pos becomes size + 1, which ends the loop.
    pos = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// The length is compared first, so reading type[ns.size()] stays within the text.
bool relationship_is(std::string_view type, std::string_view kind) {
  for (std::string_view ns : {ns_rels, ns_rels_strict})
    if (type.size() == ns.size() + 1 + kind.size() && type.starts_with(ns) && type[ns.size()] == '/' &&
        type.ends_with(kind))
      return true;
  return false;
}

Result<std::vector<Relationship>> read_relationships(const Archive& archive, zip_uint64_t index,
                                                     const ReadLimits& limits) {
  RelationshipsReader reader;
  VRK_CHECK(archive.stream(index, reader, Part::Workbook, limits.max_part_bytes));
  return std::move(reader.list);
}

void WorkbookReader::start(Name name, const char** attrs) {
  if (!in_main(name) || name.local != "sheet") return;
  // A sheet without an id still adds an empty one, which keeps sheet_ids in step with the sheet
  // elements.
  const char* id = attribute(attrs, "id", {ns_rels, ns_rels_strict});
  sheet_ids.emplace_back(id ? id : "");
}

}  // namespace vrk::import::xlsx_detail
