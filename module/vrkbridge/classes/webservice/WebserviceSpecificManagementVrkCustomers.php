<?php
/**
 * vrk_customers: customers by pages or ids (with the groups), the groups alone (groups=1), or the
 * buyers of a product (product, attribute, from, to, valid).
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkCustomers extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        if ($query->text('groups') === '1') {
            return VrkBridgeJson::encode(['groups' => VrkBridgeSales::groups()]);
        }
        if ($query->has('product')) {
            return VrkBridgeJson::encode(['items' => self::buyers($query->int('product'), $query->int('attribute', 0),
                $query->date('from', ''), $query->date('to', ''), $query->text('valid') === '1')]);
        }
        $groups = ',"groups":' . VrkBridgeJson::encode(VrkBridgeSales::groupRefs());

        return VrkBridgeSales::listAnswer($query, 'c.id_customer', function ($where, $tail, $limit) {
            return VrkBridgeSales::customerRows(VrkBridgeSales::customerSql($where, $tail), $limit);
        }, $groups);
    }

    /** Who bought the product (the combination when given), with their orders' count and quantity. */
    private static function buyers($product, $attribute, $from, $to, $valid)
    {
        $p = _DB_PREFIX_;
        $where = 'od.product_id = ' . (int) $product . ($attribute > 0 ? ' AND od.product_attribute_id = ' . (int) $attribute : '')
            . ($from !== '' ? ' AND o.date_add >= \'' . pSQL($from) . ' 00:00:00\'' : '')
            . ($to !== '' ? ' AND o.date_add <= \'' . pSQL($to) . ' 23:59:59\'' : '')
            . ($valid ? ' AND o.valid = 1' : '');
        $per = [];
        VrkBridgeShop::each('SELECT o.id_order, o.reference, o.date_add, od.product_name, od.product_quantity, c.id_customer,
                c.firstname, c.lastname, c.email, c.newsletter, c.id_default_group
            FROM ' . $p . 'order_detail od
            INNER JOIN ' . $p . 'orders o ON o.id_order = od.id_order AND o.id_shop = ' . VrkBridgeShop::id() . '
            INNER JOIN ' . $p . 'customer c ON c.id_customer = o.id_customer
            WHERE ' . $where . ' ORDER BY o.id_order, od.id_order_detail',
            function ($r) use (&$per) {
                $id = (int) $r['id_customer'];
                if (!isset($per[$id])) {
                    $per[$id] = ['customerId' => $id, 'name' => trim($r['firstname'] . ' ' . $r['lastname']),
                        'email' => (string) $r['email'], 'orders' => 0, 'quantity' => 0, 'lastOrderId' => 0,
                        'lastOrderReference' => '', 'lastOrderDate' => '', 'productName' => (string) $r['product_name'],
                        'newsletter' => (bool) $r['newsletter'], 'defaultGroupId' => (int) $r['id_default_group']];
                }
                ++$per[$id]['orders'];
                $per[$id]['quantity'] += (int) $r['product_quantity'];
                $per[$id]['lastOrderId'] = (int) $r['id_order'];
                $per[$id]['lastOrderReference'] = (string) $r['reference'];
                $per[$id]['lastOrderDate'] = (string) $r['date_add'];
            });

        return array_values($per);
    }
}
