#pragma once
// The bulk write: the request the program sends and the per-row answer it reads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vrk/base/record.hpp"
#include "vrk/records/product.hpp"

namespace vrk::records {

using FieldValues = std::map<std::string, vrk::base::Json>;

struct BulkRow {
  std::uint64_t id = 0;  // 0 for a row that creates its entity
  FieldValues set;
  FieldValues expect;  // left out of the text when empty
  bool force = false;  // written only when true
  friend bool operator==(const BulkRow&, const BulkRow&) = default;
};

struct BulkRequest {
  std::string entity;
  std::vector<BulkRow> rows;
  std::optional<std::string> station;
  friend bool operator==(const BulkRequest&, const BulkRequest&) = default;
};

enum class RowStatus : std::uint8_t { ok, conflict, error };

struct RowResult {
  std::uint64_t id = 0;
  RowStatus status = RowStatus::ok;
  std::optional<std::string> message;
  std::optional<FieldValues> current;
  friend bool operator==(const RowResult&, const RowResult&) = default;
};

// Results come in the order of the rows sent and are paired with them by position;
// a count that differs from the rows sent is for the caller to judge.
struct BulkResponse {
  std::vector<RowResult> results;
  std::vector<ProductRow> rows;
  friend bool operator==(const BulkResponse&, const BulkResponse&) = default;
};

}  // namespace vrk::records

template <>
struct vrk::base::EnumTexts<vrk::records::RowStatus> {
  static constexpr std::array list = {
      std::pair{vrk::records::RowStatus::ok, std::string_view("ok")},
      std::pair{vrk::records::RowStatus::conflict, std::string_view("conflict")},
      std::pair{vrk::records::RowStatus::error, std::string_view("error")}};
};

template <>
struct vrk::base::Members<vrk::records::RowResult> {
  using R = vrk::records::RowResult;
  static constexpr std::string_view name = "RowResult";
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("status", &R::status, vrk::base::Required),
      member("message", &R::message, vrk::base::Optional),
      member("current", &R::current, vrk::base::Optional)};
};

template <>
struct vrk::base::Members<vrk::records::BulkResponse> {
  using R = vrk::records::BulkResponse;
  static constexpr std::string_view name = "BulkResponse";
  static constexpr auto list = std::tuple{
      member("results", &R::results, vrk::base::Required),
      member("rows", &R::rows, vrk::base::Default)};
};

namespace vrk::records {

// Compact JSON text of the request, appended to `out`; cannot fail.
void write_bulk_request(const BulkRequest& request, std::string& out);
std::string write_bulk_request(const BulkRequest& request);
void write_bulk_row(const BulkRow& row, std::string& out);

// Read from the body text on both transports.
vrk::base::Result<BulkResponse> parse_bulk_response_body(std::string_view body);

}  // namespace vrk::records
