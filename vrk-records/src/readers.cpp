// The entries of the shop record readers: each one is its record's member table read by the
// toolkit, on the path its transport uses.
#include "vrk/records/bulk.hpp"
#include "vrk/records/category.hpp"
#include "vrk/records/change.hpp"
#include "vrk/records/accounting.hpp"
#include "vrk/records/combination.hpp"
#include "vrk/records/customers.hpp"
#include "vrk/records/fields.hpp"
#include "vrk/records/meta.hpp"
#include "vrk/records/named_ref.hpp"
#include "vrk/records/orders.hpp"
#include "vrk/records/product.hpp"
#include "vrk/records/promo.hpp"
#include "vrk/records/texts.hpp"

namespace vrk::records {

using vrk::base::Json;
using vrk::base::read_record;
using vrk::base::Result;

// A body is handed over as raw text and takes the string_view overload of read_record, so the
// caller builds no Json value first. The record type has to be written as the template argument
// because nothing in the text argument lets it be deduced.
Result<ShopMeta> parse_shop_meta_body(std::string_view body) { return read_record<ShopMeta>(body); }
// Bulk answers are read from text alone: their conformance table passes nullptr where other
// records pass a value reader.
Result<BulkResponse> parse_bulk_response_body(std::string_view body) { return read_record<BulkResponse>(body); }

// The value readers start from JSON that is already parsed. A Json object holds one value per key,
// so a repeated member can't be noticed on this path, while the text path refuses it with
// "duplicate field". Both readers of a record should otherwise agree on what they accept, so a
// change to the record has to be checked on both.
Result<ProductPage> product_page_from_value(const Json& value) { return read_record<ProductPage>(value); }
Result<ProductRow> product_row_from_value(const Json& value) { return read_record<ProductRow>(value); }
Result<ProductPage> parse_product_page_body(std::string_view body) { return read_record<ProductPage>(body); }

Result<NamedRef> named_ref_from_value(const Json& value) { return read_record<NamedRef>(value); }
Result<Items> items_from_value(const Json& value) { return read_record<Items>(value); }
Result<Items> parse_items_body(std::string_view body) { return read_record<Items>(body); }
// The top level here is the array itself, with no enclosing record, so the vector is the type
// being read. The Result holds either the whole list or one error; a caller gets no partial list.
Result<std::vector<NamedRef>> named_ref_list_from_json(std::string_view text) {
  return read_record<std::vector<NamedRef>>(text);
}

Result<OrdersPage> orders_page_from_value(const Json& value) { return read_record<OrdersPage>(value); }
Result<OrderRow> order_row_from_value(const Json& value) { return read_record<OrderRow>(value); }
Result<OrderState> order_state_from_value(const Json& value) { return read_record<OrderState>(value); }
Result<OrderLines> order_lines_from_value(const Json& value) { return read_record<OrderLines>(value); }
Result<OrderLine> order_line_from_value(const Json& value) { return read_record<OrderLine>(value); }
Result<OrderPdf> order_pdf_from_value(const Json& value) { return read_record<OrderPdf>(value); }
Result<PdfDocument> pdf_document_from_value(const Json& value) { return read_record<PdfDocument>(value); }
Result<OrdersPage> parse_orders_page_body(std::string_view body) { return read_record<OrdersPage>(body); }
Result<OrderLines> parse_order_lines_body(std::string_view body) { return read_record<OrderLines>(body); }
Result<OrderPdf> parse_order_pdf_body(std::string_view body) { return read_record<OrderPdf>(body); }
// Same shape as named_ref_list_from_json: a bare array of states given as text, read in one go.
Result<std::vector<OrderState>> order_state_list_from_json(std::string_view text) {
  return read_record<std::vector<OrderState>>(text);
}

Result<CustomersPage> customers_page_from_value(const Json& value) { return read_record<CustomersPage>(value); }
Result<CustomerRow> customer_row_from_value(const Json& value) { return read_record<CustomerRow>(value); }
Result<GroupRow> group_row_from_value(const Json& value) { return read_record<GroupRow>(value); }
// Despite the verb in its name, this calls nothing back for the rows. It returns them all together
// as a vector, or an error in place of the vector.
Result<std::vector<GroupRow>> visit_group_row_array(const Json& value) {
  return read_record<std::vector<GroupRow>>(value);
}

// Covers the nested Document, RateLine and Payment records too. An error inside one of them comes
// back in its own words, such as "missing field `number`" for an invoice without one, so the
// message doesn't say which list it came from.
Result<PeriodData> period_data_from_value(const Json& value) { return read_record<PeriodData>(value); }
Result<PeriodData> parse_period_data_body(std::string_view body) { return read_record<PeriodData>(body); }
// One record serves both invoices and slips. As an array it has 20 positions, so the order of its
// members is part of the accepted input.
Result<Document> document_from_value(const Json& value) { return read_record<Document>(value); }
// Rate, base and tax have to be JSON strings: "20" is read, a bare 20 is refused.
Result<RateLine> rate_line_from_value(const Json& value) { return read_record<RateLine>(value); }
// The amount is kept as text and isn't checked as a number, so "+120.50" is read as it stands.
Result<Payment> payment_from_value(const Json& value) { return read_record<Payment>(value); }

Result<ChangesPage> changes_page_from_value(const Json& value) { return read_record<ChangesPage>(value); }
Result<Change> change_from_value(const Json& value) { return read_record<Change>(value); }
Result<ChangeOp> change_op_from_value(const Json& value) { return read_record<ChangeOp>(value); }
Result<ChangesPage> parse_changes_page_body(std::string_view body) { return read_record<ChangesPage>(body); }

Result<CategoryList> category_list_from_value(const Json& value) { return read_record<CategoryList>(value); }
Result<CategoryRow> category_row_from_value(const Json& value) { return read_record<CategoryRow>(value); }
Result<CategoryList> parse_category_list_body(std::string_view body) { return read_record<CategoryList>(body); }

Result<Promos> promos_from_value(const Json& value) { return read_record<Promos>(value); }
Result<Campaign> campaign_from_value(const Json& value) { return read_record<Campaign>(value); }
Result<SpecificPriceRow> specific_price_row_from_value(const Json& value) {
  return read_record<SpecificPriceRow>(value);
}
Result<Promos> parse_promos_body(std::string_view body) { return read_record<Promos>(body); }

Result<Combinations> combinations_from_value(const Json& value) { return read_record<Combinations>(value); }
Result<AttributeGroup> attribute_group_from_value(const Json& value) { return read_record<AttributeGroup>(value); }
Result<AttributeValue> attribute_value_from_value(const Json& value) { return read_record<AttributeValue>(value); }
Result<CombinationRow> combination_row_from_value(const Json& value) { return read_record<CombinationRow>(value); }
Result<ProductImage> product_image_from_value(const Json& value) { return read_record<ProductImage>(value); }
Result<Combinations> parse_combinations_body(std::string_view body) { return read_record<Combinations>(body); }

Result<TextsData> texts_data_from_value(const Json& value) { return read_record<TextsData>(value); }
Result<Language> language_from_value(const Json& value) { return read_record<Language>(value); }
Result<ProductTexts> product_texts_from_value(const Json& value) { return read_record<ProductTexts>(value); }

Result<ProductFields> product_fields_from_value(const Json& value) { return read_record<ProductFields>(value); }
Result<ProductFieldValues> product_field_values_from_value(const Json& value) {
  return read_record<ProductFieldValues>(value);
}
// The keys are data here, so no member table applies and no key is unknown. std::map sorts by key,
// so iterating the result gives key order and not the order in which the members were sent.
Result<std::map<std::string, std::string>> read_string_map(const Json& value) {
  return read_record<std::map<std::string, std::string>>(value);
}

}  // namespace vrk::records
