<?php
/** vrk_cart_rules?id=0: every cart rule with its use; ?id=N: the orders and carts that used rule N. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkCartRules extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $id = $query->int('id', 0);

        return VrkBridgeJson::encode($id === 0 ? ['items' => self::rules()] : self::usage($id));
    }

    private static function rules()
    {
        $p = _DB_PREFIX_;
        $shop = VrkBridgeShop::id();
        $items = [];
        VrkBridgeShop::each('SELECT cr.id_cart_rule, cr.code, IFNULL(crl.name, \'\') AS name, cr.reduction_percent, cr.reduction_amount,
                cr.free_shipping, cr.date_from, cr.date_to, cr.active, cr.quantity, cr.quantity_per_user,
                (SELECT COUNT(*) FROM ' . $p . 'order_cart_rule ocr INNER JOIN ' . $p . 'orders o ON o.id_order = ocr.id_order
                    AND o.id_shop = ' . $shop . ' WHERE ocr.id_cart_rule = cr.id_cart_rule) AS orders,
                (SELECT IFNULL(SUM(ocr.value), 0) FROM ' . $p . 'order_cart_rule ocr INNER JOIN ' . $p . 'orders o ON o.id_order = ocr.id_order
                    AND o.id_shop = ' . $shop . ' WHERE ocr.id_cart_rule = cr.id_cart_rule) AS discount,
                (SELECT COUNT(*) FROM ' . $p . 'cart_cart_rule ccr WHERE ccr.id_cart_rule = cr.id_cart_rule) AS carts
            FROM ' . $p . 'cart_rule cr
            LEFT JOIN ' . $p . 'cart_rule_lang crl ON crl.id_cart_rule = cr.id_cart_rule AND crl.id_lang = ' . VrkBridgeShop::langId() . '
            WHERE cr.shop_restriction = 0 OR EXISTS (SELECT 1 FROM ' . $p . 'cart_rule_shop crs
                WHERE crs.id_cart_rule = cr.id_cart_rule AND crs.id_shop = ' . $shop . ')
            ORDER BY cr.id_cart_rule', function ($r) use (&$items) {
                $items[] = ['id' => (int) $r['id_cart_rule'], 'code' => (string) $r['code'], 'name' => (string) $r['name'],
                    'reductionPercent' => VrkBridgeJson::decimal($r['reduction_percent'], 2),
                    'reductionAmount' => VrkBridgeJson::money($r['reduction_amount']), 'freeShipping' => (bool) $r['free_shipping'],
                    'from' => WebserviceSpecificManagementVrkPromos::date($r['date_from']),
                    'to' => WebserviceSpecificManagementVrkPromos::date($r['date_to']),
                    'orders' => (int) $r['orders'], 'carts' => (int) $r['carts'], 'discountTotal' => VrkBridgeJson::money($r['discount']),
                    'active' => (bool) $r['active'], 'remaining' => (int) $r['quantity'], 'perCustomer' => (int) $r['quantity_per_user']];
            });

        return $items;
    }

    private static function usage($id)
    {
        $p = _DB_PREFIX_;
        if (!Db::getInstance(_PS_USE_SQL_SLAVE_)->getValue('SELECT 1 FROM ' . $p . 'cart_rule WHERE id_cart_rule = ' . (int) $id)) {
            return null;
        }
        $orders = [];
        VrkBridgeShop::each('SELECT o.id_order, o.reference, o.date_add, o.id_customer, c.firstname, c.lastname, c.email,
                o.current_state, o.total_paid_tax_incl, ocr.value
            FROM ' . $p . 'order_cart_rule ocr
            INNER JOIN ' . $p . 'orders o ON o.id_order = ocr.id_order AND o.id_shop = ' . VrkBridgeShop::id() . '
            LEFT JOIN ' . $p . 'customer c ON c.id_customer = o.id_customer
            WHERE ocr.id_cart_rule = ' . (int) $id . ' ORDER BY o.id_order', function ($r) use (&$orders) {
                $orders[] = ['id' => (int) $r['id_order'], 'reference' => (string) $r['reference'], 'date' => (string) $r['date_add'],
                    'customer' => trim($r['firstname'] . ' ' . $r['lastname']), 'customerId' => (int) $r['id_customer'],
                    'email' => (string) $r['email'], 'stateId' => (int) $r['current_state'],
                    'totalPaid' => VrkBridgeJson::money($r['total_paid_tax_incl']), 'discount' => VrkBridgeJson::money($r['value'])];
            });
        $carts = [];
        VrkBridgeShop::each('SELECT ca.id_cart, ca.date_upd, ca.id_customer, c.firstname, c.lastname, c.email,
                (SELECT IFNULL(SUM(cp.quantity), 0) FROM ' . $p . 'cart_product cp WHERE cp.id_cart = ca.id_cart) AS products,
                (SELECT MIN(o.id_order) FROM ' . $p . 'orders o WHERE o.id_cart = ca.id_cart) AS id_order
            FROM ' . $p . 'cart_cart_rule ccr
            INNER JOIN ' . $p . 'cart ca ON ca.id_cart = ccr.id_cart AND ca.id_shop = ' . VrkBridgeShop::id() . '
            LEFT JOIN ' . $p . 'customer c ON c.id_customer = ca.id_customer
            WHERE ccr.id_cart_rule = ' . (int) $id . ' ORDER BY ca.id_cart', function ($r) use (&$carts) {
                $carts[] = ['id' => (int) $r['id_cart'], 'date' => (string) $r['date_upd'],
                    'customer' => trim($r['firstname'] . ' ' . $r['lastname']), 'customerId' => (int) $r['id_customer'],
                    'email' => (string) $r['email'], 'products' => (int) $r['products'],
                    'orderId' => $r['id_order'] === null ? null : (int) $r['id_order']];
            });

        return ['orders' => $orders, 'carts' => $carts];
    }
}
