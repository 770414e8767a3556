<?php
/**
 * vrk_accounting?from=…&to=…: the period's invoices and credit slips (dated by the document) with
 * their amounts and tax lines, and its payments. The shipping is each document's own amount: the
 * rate lines hold the products only, so every document balances.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkAccounting extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $from = $query->date('from', '0000-00-00');
        $to = $query->date('to', '9999-12-31');
        $p = _DB_PREFIX_;
        $shop = VrkBridgeShop::id();
        $lang = VrkBridgeShop::langId();
        $period = ' BETWEEN \'' . pSQL($from) . ' 00:00:00\' AND \'' . pSQL($to) . ' 23:59:59\'';
        $join = 'INNER JOIN ' . $p . 'orders o ON o.id_order = d.id_order AND o.id_shop = ' . $shop . '
            LEFT JOIN ' . $p . 'customer c ON c.id_customer = o.id_customer
            LEFT JOIN ' . $p . 'address a ON a.id_address = o.id_address_invoice
            LEFT JOIN ' . $p . 'country co ON co.id_country = a.id_country';

        $invoiceLines = [];
        VrkBridgeShop::each('SELECT od.id_order_invoice, t.rate, SUM(od.total_price_tax_excl) AS base, SUM(odt.total_amount) AS tax
            FROM ' . $p . 'order_detail od
            INNER JOIN ' . $p . 'order_invoice d ON d.id_order_invoice = od.id_order_invoice
            LEFT JOIN ' . $p . 'order_detail_tax odt ON odt.id_order_detail = od.id_order_detail
            LEFT JOIN ' . $p . 'tax t ON t.id_tax = odt.id_tax
            WHERE d.number > 0 AND d.date_add' . $period . '
            GROUP BY od.id_order_invoice, t.rate ORDER BY od.id_order_invoice, t.rate', function ($r) use (&$invoiceLines) {
                $invoiceLines[(int) $r['id_order_invoice']][] = ['rate' => VrkBridgeJson::decimal($r['rate'] === null ? 0 : $r['rate'], 3),
                    'base' => VrkBridgeJson::money($r['base']), 'tax' => VrkBridgeJson::money($r['tax'] === null ? 0 : $r['tax'])];
            });
        $country = Country::getIsoById((int) Configuration::get('PS_COUNTRY_DEFAULT', null, null, $shop));
        $prefix = Configuration::get('PS_CREDIT_SLIP_PREFIX', $lang, null, $shop);

        // a year of documents is more than a shared host's memory as PHP arrays: each row is
        // written out as it is read, and the answer ends with "complete": true
        return new VrkBridgeStream(function ($out) use ($p, $join, $period, $shop, $lang, $invoiceLines, $country, $prefix) {
            $out('{"shopCountry":' . VrkBridgeJson::encode((string) $country) . ',"invoices":[');
            $first = true;
            VrkBridgeShop::each('SELECT d.*, o.reference, o.id_customer, o.payment, c.firstname, c.lastname, a.vat_number, co.iso_code
                FROM ' . $p . 'order_invoice d ' . $join . '
                WHERE d.number > 0 AND d.date_add' . $period . ' ORDER BY d.number, d.id_order_invoice',
                function ($r) use ($out, &$first, $invoiceLines, $lang, $shop) {
                    $invoice = new OrderInvoice();
                    $invoice->number = (int) $r['number'];
                    $invoice->date_add = $r['date_add'];
                    $invoice->id = (int) $r['id_order_invoice'];
                    $out(($first ? '' : ',') . VrkBridgeJson::encode(self::document($r, (int) $r['id_order_invoice'],
                        $invoice->getInvoiceNumberFormatted($lang, $shop), (int) $r['number'], [
                            $r['total_paid_tax_excl'], $r['total_paid_tax_incl'], $r['total_shipping_tax_excl'], $r['total_shipping_tax_incl'],
                            $r['total_wrapping_tax_excl'], $r['total_wrapping_tax_incl'], $r['total_discount_tax_excl'], $r['total_discount_tax_incl'],
                        ], isset($invoiceLines[(int) $r['id_order_invoice']]) ? $invoiceLines[(int) $r['id_order_invoice']] : [])));
                    $first = false;
                });
            $out('],"slips":[');
            $first = true;
            VrkBridgeShop::each('SELECT d.*, o.reference, o.id_customer, o.payment, c.firstname, c.lastname, a.vat_number, co.iso_code
                FROM ' . $p . 'order_slip d ' . $join . '
                WHERE d.date_add' . $period . ' ORDER BY d.id_order_slip', function ($r) use ($out, &$first, $prefix) {
                    $excl = (float) $r['total_products_tax_excl'];
                    $incl = (float) $r['total_products_tax_incl'];
                    $rate = $excl > 0 ? ($incl - $excl) * 100 / $excl : 0;
                    $out(($first ? '' : ',') . VrkBridgeJson::encode(self::document($r, (int) $r['id_order_slip'],
                        $prefix . sprintf('%06d', (int) $r['id_order_slip']), null, [
                            $excl + (float) $r['total_shipping_tax_excl'], $incl + (float) $r['total_shipping_tax_incl'],
                            $r['total_shipping_tax_excl'], $r['total_shipping_tax_incl'], 0, 0, 0, 0,
                        ], [['rate' => VrkBridgeJson::decimal(sprintf('%.3F', $rate), 3), 'base' => VrkBridgeJson::money(sprintf('%.6F', $excl)),
                            'tax' => VrkBridgeJson::money(sprintf('%.6F', $incl - $excl))]])));
                    $first = false;
                });
            $out('],"payments":[');
            $first = true;
            VrkBridgeShop::each('SELECT op.date_add, op.amount, op.payment_method, op.order_reference, op.transaction_id,
                    MIN(o.id_customer) AS id_customer, MIN(c.firstname) AS firstname, MIN(c.lastname) AS lastname
                FROM ' . $p . 'order_payment op
                INNER JOIN ' . $p . 'orders o ON o.reference = op.order_reference AND o.id_shop = ' . $shop . '
                LEFT JOIN ' . $p . 'customer c ON c.id_customer = o.id_customer
                WHERE op.date_add' . $period . ' GROUP BY op.id_order_payment ORDER BY op.date_add, op.id_order_payment',
                function ($r) use ($out, &$first) {
                    $out(($first ? '' : ',') . VrkBridgeJson::encode(['date' => (string) $r['date_add'], 'amount' => VrkBridgeJson::money($r['amount']),
                        'method' => (string) $r['payment_method'], 'orderReference' => (string) $r['order_reference'],
                        'transactionId' => (string) $r['transaction_id'], 'customerId' => (int) $r['id_customer'],
                        'customerName' => trim($r['firstname'] . ' ' . $r['lastname'])]));
                    $first = false;
                });
            $out('],"complete":true}');
        });
    }

    /** @param array $amounts total excl, incl, shipping excl, incl, wrapping excl, incl, discount excl, incl */
    private static function document(array $r, $id, $number, $sequence, array $amounts, array $lines)
    {
        $m = array_map(function ($v) { return VrkBridgeJson::money(is_string($v) ? $v : sprintf('%.6F', $v)); }, $amounts);

        return ['id' => $id, 'number' => (string) $number, 'sequence' => $sequence, 'date' => (string) $r['date_add'],
            'orderId' => (int) $r['id_order'], 'orderReference' => (string) $r['reference'], 'customerId' => (int) $r['id_customer'],
            'customerName' => trim($r['firstname'] . ' ' . $r['lastname']), 'vatNumber' => (string) $r['vat_number'],
            'country' => (string) $r['iso_code'], 'payment' => (string) $r['payment'],
            'totalTaxExcl' => $m[0], 'totalTaxIncl' => $m[1], 'shippingTaxExcl' => $m[2], 'shippingTaxIncl' => $m[3],
            'wrappingTaxExcl' => $m[4], 'wrappingTaxIncl' => $m[5], 'discountTaxExcl' => $m[6], 'discountTaxIncl' => $m[7],
            'lines' => $lines];
    }
}
