#pragma once
// The sales-side shop records (orders, customers, documents). Their members and readers
// come with the sales records; until then they are empty and the connector operations
// that carry them answer that they are not available yet.

#include <cstdint>
#include <vector>

namespace vrk::records {

struct OrderRow {};
struct OrderLine {};
struct OrdersPage {};
struct OrderPdf {};
struct PeriodData {};
struct CustomerRow {};
struct CustomersPage {};
struct GroupRow {};

}  // namespace vrk::records
