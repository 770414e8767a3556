// The one JSON text of the protocol that the program writes: the bulk write request.
#include "vrk/base/json.hpp"
#include "vrk/records/bulk.hpp"

namespace vrk::records {
namespace {

// std::map walks its keys in byte order, which is the order the module expects.
void write_field_values(vrk::base::JsonWriter& w, const FieldValues& values) {
  w.begin_object();
  for (const auto& [name, value] : values) {
    w.key(name);
    w.value(value);
  }
  w.end_object();
}

void write_row(vrk::base::JsonWriter& w, const BulkRow& row) {
  w.begin_object();
  w.key("id");
  w.unsigned_number(row.id);
  w.key("set");
  write_field_values(w, row.set);
  if (!row.expect.empty()) {
    w.key("expect");
    write_field_values(w, row.expect);
  }
  if (row.force) {
    w.key("force");
    w.boolean(true);
  }
  w.end_object();
}

}  // namespace

void write_bulk_row(const BulkRow& row, std::string& out) {
  vrk::base::JsonWriter w(out, false);
  write_row(w, row);
}

void write_bulk_request(const BulkRequest& request, std::string& out) {
  vrk::base::JsonWriter w(out, false);
  w.begin_object();
  w.key("entity");
  w.string(request.entity);
  w.key("rows");
  w.begin_array();
  for (const BulkRow& row : request.rows) {
    w.element();
    write_row(w, row);
  }
  w.end_array();
  if (request.station) {
    w.key("station");
    w.string(*request.station);
  }
  w.end_object();
}

std::string write_bulk_request(const BulkRequest& request) {
  std::string out;
  write_bulk_request(request, out);
  return out;
}

}  // namespace vrk::records
