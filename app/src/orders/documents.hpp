#pragma once
// Order documents (invoices, delivery slips, credit slips) asked of the shop as PDF: one
// grouped file opened for printing, or one file per document exported for the accountant.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "current.hpp"
#include "profiles/store.hpp"
#include "vrk/base/error.hpp"
#include "vrk/store/sales_results.hpp"

namespace vrk::app {

// The clock that names the printed files and the exports without a period; managed by
// tests to hold it, the system clock otherwise.
struct PdfClock {
  MillisClock now_ms = system_millis;
};

struct PdfRequest {
  std::vector<std::uint64_t> ids;
  std::string kind;  // "delivery", "invoice" or "slip"
  std::string mode;  // "export", else open mode
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// Base64 of RFC 4648 with its padding; anything else is Server "PDF illisible : base64 invalide".
vrk::base::Result<std::string> decode_pdf_base64(std::string_view text);
// The document's name kept to letters, digits, "-", "." and "_" ("document" when nothing is
// left), cut between two characters so that "{stem}.pdf" fits a file name.
std::string pdf_file_stem(std::string_view name);

vrk::base::Result<vrk::store::OrdersPdfResult> orders_pdf(const App& app, ShopSession& shop,
                                                          const PdfRequest& request);

}  // namespace vrk::app
