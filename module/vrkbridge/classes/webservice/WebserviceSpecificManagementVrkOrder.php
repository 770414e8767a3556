<?php
/** vrk_order?id=N: one order in full (lines, totals, payments, history, messages, addresses, documents); null when none. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkOrder extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $id = $query->int('id');
        list($rows) = VrkBridgeSales::orderRows(VrkBridgeSales::orderSql('o.id_order = ' . $id, ''));
        if (!isset($rows[$id])) {
            return 'null';
        }
        $p = _DB_PREFIX_;
        $db = Db::getInstance(_PS_USE_SQL_SLAVE_);
        $o = $db->getRow('SELECT o.*, c.date_add AS customer_since, IFNULL(ca.name, \'\') AS carrier
            FROM ' . $p . 'orders o
            LEFT JOIN ' . $p . 'customer c ON c.id_customer = o.id_customer
            LEFT JOIN ' . $p . 'carrier ca ON ca.id_carrier = o.id_carrier
            WHERE o.id_order = ' . $id);
        $paid = $db->getValue('SELECT s.paid FROM ' . $p . 'order_state s WHERE s.id_order_state = ' . (int) $o['current_state']);
        $payments = [];
        VrkBridgeShop::each('SELECT payment_method, transaction_id, date_add, amount FROM ' . $p . 'order_payment
            WHERE order_reference = \'' . pSQL($o['reference']) . '\' ORDER BY date_add, id_order_payment', function ($r) use (&$payments) {
                $payments[] = ['method' => (string) $r['payment_method'], 'transactionId' => (string) $r['transaction_id'],
                    'date' => (string) $r['date_add'], 'amount' => VrkBridgeJson::money($r['amount'])];
            });
        $history = [];
        VrkBridgeShop::each('SELECT h.id_order_state, h.date_add, IFNULL(CONCAT(e.firstname, \' \', e.lastname), \'\') AS employee
            FROM ' . $p . 'order_history h LEFT JOIN ' . $p . 'employee e ON e.id_employee = h.id_employee
            WHERE h.id_order = ' . $id . ' ORDER BY h.date_add DESC, h.id_order_history DESC', function ($r) use (&$history) {
                $history[] = ['stateId' => (int) $r['id_order_state'], 'employee' => trim((string) $r['employee']),
                    'date' => (string) $r['date_add']];
            });
        $messages = [];
        VrkBridgeShop::each('SELECT cm.message, cm.private, cm.date_add, IFNULL(CONCAT(e.firstname, \' \', e.lastname), \'\') AS employee,
                IFNULL(CONCAT(c.firstname, \' \', c.lastname), \'\') AS customer, cm.id_employee
            FROM ' . $p . 'customer_message cm
            INNER JOIN ' . $p . 'customer_thread ct ON ct.id_customer_thread = cm.id_customer_thread
            LEFT JOIN ' . $p . 'employee e ON e.id_employee = cm.id_employee
            LEFT JOIN ' . $p . 'customer c ON c.id_customer = ct.id_customer
            WHERE ct.id_order = ' . $id . ' ORDER BY cm.date_add, cm.id_customer_message', function ($r) use (&$messages) {
                $messages[] = ['from' => (int) $r['id_employee'] > 0 ? '' : trim((string) $r['customer']),
                    'employee' => trim((string) $r['employee']), 'private' => (bool) $r['private'],
                    'date' => (string) $r['date_add'], 'text' => (string) $r['message']];
            });
        $customerOrders = (int) $db->getValue('SELECT COUNT(*) FROM ' . $p . 'orders WHERE id_customer = ' . (int) $o['id_customer']
            . ' AND id_shop = ' . VrkBridgeShop::id());

        return VrkBridgeJson::encode([
            'order' => $rows[$id],
            'lines' => WebserviceSpecificManagementVrkOrderLines::lines([$id]),
            'totals' => [
                'products' => VrkBridgeJson::money($o['total_products_wt']),
                'discounts' => VrkBridgeJson::money($o['total_discounts_tax_incl']),
                'shipping' => VrkBridgeJson::money($o['total_shipping_tax_incl']),
                'wrapping' => VrkBridgeJson::money($o['total_wrapping_tax_incl']),
                'paidTaxExcl' => VrkBridgeJson::money($o['total_paid_tax_excl']),
                'paid' => VrkBridgeJson::money($o['total_paid_tax_incl']),
                'paidReal' => VrkBridgeJson::money($paid ? $o['total_paid_real'] : 0),
            ],
            'payments' => $payments,
            'history' => $history,
            'messages' => $messages,
            'note' => isset($o['note']) ? (string) $o['note'] : '',
            'customerOrders' => $customerOrders,
            'customerSince' => (string) $o['customer_since'],
            'delivery' => VrkBridgeSales::address($o['id_address_delivery']),
            'invoice' => VrkBridgeSales::address($o['id_address_invoice']),
            'carrier' => $o['carrier'] === '0' ? (string) Configuration::get('PS_SHOP_NAME') : (string) $o['carrier'],
            'documents' => VrkBridgeDocuments::listOf($id),
        ]);
    }
}
