<?php
/** vrk_customer?id=N: one customer in full (orders, groups, addresses); null when none. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkCustomer extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $id = $query->int('id');
        list($rows) = VrkBridgeSales::customerRows(VrkBridgeSales::customerSql('c.id_customer = ' . $id, ''));
        if (!isset($rows[$id])) {
            return 'null';
        }
        $p = _DB_PREFIX_;
        $c = $rows[$id];
        $more = Db::getInstance(_PS_USE_SQL_SLAVE_)->getRow('SELECT note, optin, birthday FROM ' . $p . 'customer WHERE id_customer = ' . $id);
        $orders = [];
        $valid = 0;
        $spent = '0';
        VrkBridgeShop::each('SELECT o.id_order, o.reference, o.date_add, o.current_state, o.total_paid_tax_incl, o.valid
            FROM ' . $p . 'orders o WHERE o.id_customer = ' . $id . ' AND o.id_shop = ' . VrkBridgeShop::id() . ' ORDER BY o.id_order',
            function ($r) use (&$orders, &$valid) {
                $orders[] = ['id' => (int) $r['id_order'], 'reference' => (string) $r['reference'], 'date' => (string) $r['date_add'],
                    'stateId' => (int) $r['current_state'], 'totalPaid' => VrkBridgeJson::money($r['total_paid_tax_incl']),
                    'valid' => (bool) $r['valid']];
                $valid += (int) $r['valid'];
            });
        $groups = [];
        foreach (VrkBridgeSales::groupRefs() as $g) {
            if (in_array($g['id'], $c['groupIds'], true)) {
                $groups[] = $g;
            }
        }
        $addresses = [];
        VrkBridgeShop::each('SELECT a.alias, a.firstname, a.lastname, a.company, a.address1, a.address2, a.postcode, a.city,
                a.phone, a.phone_mobile, a.vat_number, cl.name AS country
            FROM ' . $p . 'address a
            LEFT JOIN ' . $p . 'country_lang cl ON cl.id_country = a.id_country AND cl.id_lang = ' . VrkBridgeShop::langId() . '
            WHERE a.id_customer = ' . $id . ' AND a.deleted = 0 ORDER BY a.id_address', function ($r) use (&$addresses) {
                $addresses[] = array_merge(['alias' => (string) $r['alias']], VrkBridgeSales::addressOf($r));
            });

        return VrkBridgeJson::encode(array_merge($c, [
            'validOrders' => $valid, 'totalSpent' => $c['spent'], 'orders' => $orders, 'note' => (string) $more['note'],
            'groups' => $groups, 'optin' => (bool) $more['optin'],
            'birthday' => $more['birthday'] ? (string) $more['birthday'] : '0000-00-00', 'addresses' => $addresses,
        ]));
    }
}
