<?php
/**
 * The orders' documents through PrestaShop's own PDF classes: invoices and delivery slips
 * (OrderInvoice) and credit slips (OrderSlip), one PDF for them all or one per order.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

class VrkBridgeDocuments
{
    const KINDS = ['invoice', 'delivery', 'slip'];

    /** The documents of one order, {type, number, amount}. */
    public static function listOf($orderId)
    {
        $out = [];
        foreach (self::rows('invoice', [(int) $orderId]) as $r) {
            $out[] = ['type' => 'invoice', 'number' => self::number('invoice', $r), 'amount' => VrkBridgeJson::money($r['amount'])];
        }
        foreach (self::rows('delivery', [(int) $orderId]) as $r) {
            $out[] = ['type' => 'delivery', 'number' => self::number('delivery', $r), 'amount' => VrkBridgeJson::money($r['amount'])];
        }
        foreach (self::rows('slip', [(int) $orderId]) as $r) {
            $out[] = ['type' => 'slip', 'number' => self::number('slip', $r), 'amount' => VrkBridgeJson::money($r['amount'])];
        }

        return $out;
    }

    /**
     * The documents of a kind for some orders, or for the orders dated within a period when no id
     * is given: {pdf, documents, missing}.
     */
    public static function pdf(array $ids, $kind, $split, $from, $to)
    {
        if (!$ids && $from !== '') {
            $rows = self::rows($kind, null, $from, $to === '' ? '9999-12-31' : $to);
            $missing = [];
        } else {
            $rows = self::rows($kind, $ids);
            $have = [];
            foreach ($rows as $r) {
                $have[(int) $r['id_order']] = true;
            }
            $missing = array_values(array_filter($ids, function ($id) use ($have) { return !isset($have[$id]); }));
        }
        if ($split) {
            $docs = [];
            $byOrder = [];
            foreach ($rows as $r) {
                $byOrder[(int) $r['id_order']][] = $r;
            }
            foreach ($byOrder as $order => $list) {
                $docs[] = ['name' => self::number($kind, $list[0]), 'orderId' => $order,
                    'pdf' => base64_encode(self::render($kind, $list))];
            }

            return ['pdf' => '', 'documents' => $docs, 'missing' => $missing];
        }

        return ['pdf' => $rows ? base64_encode(self::render($kind, $rows)) : '', 'documents' => null, 'missing' => $missing];
    }

    /** The ids of the orders dated within the period that have a document of the kind, ascending. */
    public static function orderIds($kind, $from, $to)
    {
        $ids = [];
        foreach (self::rows($kind, null, $from === '' ? '0000-00-00' : $from, $to === '' ? '9999-12-31' : $to) as $r) {
            $ids[(int) $r['id_order']] = true;
        }
        $ids = array_keys($ids);
        sort($ids);

        return $ids;
    }

    /** Document rows in order id order: id, id_order, number, date, amount. */
    private static function rows($kind, $ids, $from = '', $to = '')
    {
        $p = _DB_PREFIX_;
        $where = $ids === null
            ? 'o.date_add >= \'' . pSQL($from) . ' 00:00:00\' AND o.date_add <= \'' . pSQL($to) . ' 23:59:59\''
            : 'o.id_order IN (' . VrkBridgeShop::inList($ids) . ')';
        $where .= ' AND o.id_shop = ' . VrkBridgeShop::id();
        if ($kind === 'slip') {
            $sql = 'SELECT s.id_order_slip AS id, s.id_order, s.id_order_slip AS number, s.date_add,
                    s.total_products_tax_incl + s.total_shipping_tax_incl AS amount
                FROM ' . $p . 'order_slip s INNER JOIN ' . $p . 'orders o ON o.id_order = s.id_order
                WHERE ' . $where . ' ORDER BY s.id_order, s.id_order_slip';
        } else {
            $column = $kind === 'invoice' ? 'number' : 'delivery_number';
            $sql = 'SELECT i.id_order_invoice AS id, i.id_order, i.' . $column . ' AS number, i.date_add, i.total_paid_tax_incl AS amount
                FROM ' . $p . 'order_invoice i INNER JOIN ' . $p . 'orders o ON o.id_order = i.id_order
                WHERE i.' . $column . ' > 0 AND ' . $where . ' ORDER BY i.id_order, i.id_order_invoice';
        }
        $rows = [];
        VrkBridgeShop::each($sql, function ($r) use (&$rows) {
            $rows[] = $r;
        });

        return $rows;
    }

    /** The number as PrestaShop prints it on the document. */
    private static function number($kind, array $r)
    {
        $lang = VrkBridgeShop::langId();
        $shop = VrkBridgeShop::id();
        if ($kind === 'invoice') {
            $invoice = new OrderInvoice((int) $r['id']);

            return (string) $invoice->getInvoiceNumberFormatted($lang, $shop);
        }
        $prefix = Configuration::get($kind === 'slip' ? 'PS_CREDIT_SLIP_PREFIX' : 'PS_DELIVERY_PREFIX', $lang, null, $shop);

        return $prefix . sprintf('%06d', (int) $r['number']);
    }

    /** One PDF of these documents, by PrestaShop's own templates. */
    private static function render($kind, array $rows)
    {
        $objects = [];
        foreach ($rows as $r) {
            $objects[] = $kind === 'slip' ? new OrderSlip((int) $r['id']) : new OrderInvoice((int) $r['id']);
        }
        $template = ['invoice' => PDF::TEMPLATE_INVOICE, 'delivery' => PDF::TEMPLATE_DELIVERY_SLIP, 'slip' => PDF::TEMPLATE_ORDER_SLIP][$kind];
        $context = Context::getContext();
        if (!$context->currency) {
            $context->currency = Currency::getDefaultCurrency();
        }
        $level = ob_get_level();
        ob_start();
        try {
            $pdf = new PDF($objects, $template, $context->smarty);
            $bytes = $pdf->render(false);
        } finally {
            while (ob_get_level() > $level) {
                ob_end_clean();
            }
        }

        return (string) $bytes;
    }
}
