/*
 * Declares plain records that own their strings and lists, and pairs each with a Members table
 * tying JSON member names to struct fields. The reader functions at the end turn JSON into these
 * records, either from an already parsed value or from body text, and report failure through
 * Result. The tables also settle which members an answer may leave out, so a change to a struct
 * usually needs the matching change in its table. Money amounts and document contents stay text
 * here, and interpreting them is left to the caller.
 */
#pragma once
// Orders as the module serves them: a page of order rows with the shop's states and
// carriers, the lines of orders, and the order documents answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/record.hpp"
#include "vrk/records/named_ref.hpp"

namespace vrk::records {

struct OrderState {
  std::uint64_t id = 0;
  std::string name;
  std::string color;
  bool paid = false;
  bool shipped = false;
  bool delivery = false;
  bool send_email = false;
  // The one flag its table lets an answer omit; a state sent without it reads as not closed.
  bool closed = false;
  friend bool operator==(const OrderState&, const OrderState&) = default;
};

struct OrderRow {
  std::uint64_t id = 0;
  std::string reference;
  // May be absent from the answer, in which case it stays 0, so 0 does not prove that the module
  // sent a customer.
  std::uint64_t customer_id = 0;
  std::string date;        // shop's local "YYYY-MM-DD hh:mm:ss"
  std::uint64_t state_id = 0;
  std::string total_paid;  // decimal text, kept as sent
  std::string payment;
  std::uint64_t carrier_id = 0;
  std::string firstname;
  std::string lastname;
  std::string email;
  std::string country;
  std::string tracking;
  // A signed number here, whereas the "items" of OrdersPage and OrderLines is an array of records.
  std::int64_t items = 0;
  bool has_invoice = false;
  bool has_delivery = false;
  std::optional<std::string> locked_by;  // none or empty: nobody holds it
  // Compares members as stored, not by meaning: a total of "12.5" differs from "12.50", and a lock
  // holder of none differs from an empty one although both mean that nobody holds the order.
  friend bool operator==(const OrderRow&, const OrderRow&) = default;
};

struct OrdersPage {
  std::vector<OrderRow> items;
  std::optional<std::uint64_t> next_after_id;
  // A plain bool, unlike ProductPage's optional one: an answer without "hasMore" cannot be told
  // from one that says false.
  bool has_more = false;
  std::vector<OrderState> states;
  std::vector<NamedRef> carriers;
  // Lists compare element by element in order, so two pages with the same rows in a different
  // order are unequal.
  friend bool operator==(const OrdersPage&, const OrdersPage&) = default;
};

struct OrderLine {
  std::uint64_t order_id = 0;
  std::uint64_t product_id = 0;
  std::uint64_t attribute_id = 0;
  std::string name;
  std::string reference;
  std::string ean13;
  std::int64_t quantity = 0;
  std::string unit_price;  // decimal text, kept as sent
  std::string location;
  std::int64_t stock = 0;
  std::uint64_t image_id = 0;  // 0: no image
  friend bool operator==(const OrderLine&, const OrderLine&) = default;
};

struct OrderLines {
  std::vector<OrderLine> items;
  friend bool operator==(const OrderLines&, const OrderLines&) = default;
};

// `name` comes from the shop: it is untrusted and never becomes part of a path as it is.
struct PdfDocument {
  std::string name;
  std::uint64_t order_id = 0;
  std::string pdf;  // Base64, not checked here
  friend bool operator==(const PdfDocument&, const PdfDocument&) = default;
};

struct OrderPdf {
  std::string pdf;  // the combined document, Base64
  // None when the answer has no such list, which stays distinct from a list that was sent empty.
  // The member missing makes no such distinction, since it is simply empty in both cases.
  std::optional<std::vector<PdfDocument>> documents;
  std::vector<std::uint64_t> missing;
  // Asked with list=1: the orders of the period that have a document of the kind, no PDF.
  std::optional<std::vector<std::uint64_t>> ids;
  friend bool operator==(const OrderPdf&, const OrderPdf&) = default;
};

}  // namespace vrk::records

// The namespace is closed before these tables because C++ allows a specialization of a vrk::base
// template only in a namespace that encloses it. They also have to precede any use that would
// instantiate the template for these types.
template <>
struct vrk::base::Members<vrk::records::OrderState> {
  using R = vrk::records::OrderState;
  static constexpr std::string_view name = "OrderState";
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("name", &R::name, vrk::base::Required),
      member("color", &R::color, vrk::base::Required),
      member("paid", &R::paid, vrk::base::Required),
      member("shipped", &R::shipped, vrk::base::Required),
      member("delivery", &R::delivery, vrk::base::Required),
      member("sendEmail", &R::send_email, vrk::base::Required),
      member("closed", &R::closed, vrk::base::Default)};
};

template <>
struct vrk::base::Members<vrk::records::OrderRow> {
  using R = vrk::records::OrderRow;
  static constexpr std::string_view name = "OrderRow";
  // lockedBy is DefaultInObject rather than Optional: it may be left out of an object but not off
  // the end of an array.
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("reference", &R::reference, vrk::base::Required),
      member("customerId", &R::customer_id, vrk::base::Default),
      member("date", &R::date, vrk::base::Required),
      member("stateId", &R::state_id, vrk::base::Required),
      member("totalPaid", &R::total_paid, vrk::base::Required),
      member("payment", &R::payment, vrk::base::Required),
      member("carrierId", &R::carrier_id, vrk::base::Required),
      member("firstname", &R::firstname, vrk::base::Required),
      member("lastname", &R::lastname, vrk::base::Required),
      member("email", &R::email, vrk::base::Required),
      member("country", &R::country, vrk::base::Required),
      member("tracking", &R::tracking, vrk::base::Required),
      member("items", &R::items, vrk::base::Required),
      member("hasInvoice", &R::has_invoice, vrk::base::Required),
      member("hasDelivery", &R::has_delivery, vrk::base::Required),
      member("lockedBy", &R::locked_by, vrk::base::DefaultInObject)};
};

template <>
struct vrk::base::Members<vrk::records::OrdersPage> {
  using R = vrk::records::OrdersPage;
  static constexpr std::string_view name = "OrdersPage";
  // Only the rows are mandatory. For example {"items":[]} reads as an empty page with no next id,
  // has_more false, and no states or carriers.
  static constexpr auto list = std::tuple{
      member("items", &R::items, vrk::base::Required),
      member("nextAfterId", &R::next_after_id, vrk::base::Optional),
      member("hasMore", &R::has_more, vrk::base::Default),
      member("states", &R::states, vrk::base::Default),
      member("carriers", &R::carriers, vrk::base::Default)};
};

template <>
struct vrk::base::Members<vrk::records::OrderLine> {
  using R = vrk::records::OrderLine;
  static constexpr std::string_view name = "OrderLine";
  // No member has a fallback, so a line without an image must still send imageId as 0; ProductRow,
  // by contrast, lets its imageId be absent.
  static constexpr auto list = std::tuple{
      member("orderId", &R::order_id, vrk::base::Required),
      member("productId", &R::product_id, vrk::base::Required),
      member("attributeId", &R::attribute_id, vrk::base::Required),
      member("name", &R::name, vrk::base::Required),
      member("reference", &R::reference, vrk::base::Required),
      member("ean13", &R::ean13, vrk::base::Required),
      member("quantity", &R::quantity, vrk::base::Required),
      member("unitPrice", &R::unit_price, vrk::base::Required),
      member("location", &R::location, vrk::base::Required),
      member("stock", &R::stock, vrk::base::Required),
      member("imageId", &R::image_id, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::OrderLines> {
  using R = vrk::records::OrderLines;
  static constexpr std::string_view name = "OrderLines";
  // The lines come wrapped in an object whose "items" must be present: {"items":[]} means no
  // lines, while {} is refused.
  static constexpr auto list = std::tuple{
      member("items", &R::items, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::PdfDocument> {
  using R = vrk::records::PdfDocument;
  static constexpr std::string_view name = "PdfDocument";
  static constexpr auto list = std::tuple{
      member("name", &R::name, vrk::base::Required),
      member("orderId", &R::order_id, vrk::base::Required),
      member("pdf", &R::pdf, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::OrderPdf> {
  using R = vrk::records::OrderPdf;
  static constexpr std::string_view name = "OrderPdf";
  // No member is Required, so even {} reads successfully, with an empty pdf and no lists. Success
  // therefore does not show that a document arrived; callers have to look at the members they
  // asked for.
  static constexpr auto list = std::tuple{
      member("pdf", &R::pdf, vrk::base::Default),
      member("documents", &R::documents, vrk::base::Optional),
      member("missing", &R::missing, vrk::base::Default),
      member("ids", &R::ids, vrk::base::Optional)};
};

namespace vrk::records {

// Value path.
vrk::base::Result<OrdersPage> orders_page_from_value(const vrk::base::Json& value);
// Reads a single row outside a page, under the same member table that applies to the rows inside
// one.
vrk::base::Result<OrderRow> order_row_from_value(const vrk::base::Json& value);
vrk::base::Result<OrderState> order_state_from_value(const vrk::base::Json& value);
vrk::base::Result<OrderLines> order_lines_from_value(const vrk::base::Json& value);
vrk::base::Result<OrderLine> order_line_from_value(const vrk::base::Json& value);
vrk::base::Result<OrderPdf> order_pdf_from_value(const vrk::base::Json& value);
vrk::base::Result<PdfDocument> pdf_document_from_value(const vrk::base::Json& value);
// Body-text path (the Admin API side).
vrk::base::Result<OrdersPage> parse_orders_page_body(std::string_view body);
// The result owns its strings, so it stays valid after the buffer behind body is gone.
vrk::base::Result<OrderLines> parse_order_lines_body(std::string_view body);
vrk::base::Result<OrderPdf> parse_order_pdf_body(std::string_view body);

// A kept list text (the sales cache's "states"): the whole text one JSON array, with positions.
vrk::base::Result<std::vector<OrderState>> order_state_list_from_json(std::string_view text);

}  // namespace vrk::records
