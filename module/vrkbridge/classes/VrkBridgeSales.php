<?php
/** The order and customer rows the sales resources share, read for the request's shop. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class VrkBridgeSales
{
    /** The SELECT of order rows; $where and $tail are built from integers only. */
    public static function orderSql($where, $tail)
    {
        $p = _DB_PREFIX_;
        $lang = VrkBridgeShop::langId();

        return 'SELECT o.id_order, o.reference, o.id_customer, o.date_add, o.current_state, o.total_paid_tax_incl,
                o.payment, o.id_carrier, c.firstname, c.lastname, c.email, IFNULL(cl.name, \'\') AS country,
                IFNULL(oc.tracking_number, \'\') AS tracking,
                (SELECT IFNULL(SUM(od.product_quantity), 0) FROM ' . $p . 'order_detail od WHERE od.id_order = o.id_order) AS items,
                o.invoice_number, o.delivery_number
            FROM ' . $p . 'orders o
            LEFT JOIN ' . $p . 'customer c ON c.id_customer = o.id_customer
            LEFT JOIN ' . $p . 'address a ON a.id_address = o.id_address_delivery
            LEFT JOIN ' . $p . 'country_lang cl ON cl.id_country = a.id_country AND cl.id_lang = ' . $lang . '
            LEFT JOIN ' . $p . 'order_carrier oc ON oc.id_order_carrier = (SELECT MAX(oc2.id_order_carrier)
                FROM ' . $p . 'order_carrier oc2 WHERE oc2.id_order = o.id_order)
            WHERE o.id_shop = ' . VrkBridgeShop::id() . ' AND ' . $where . ' ' . $tail;
    }

    /** @return array the program's order row */
    public static function orderRow(array $r, $lockedBy = null)
    {
        return [
            'id' => (int) $r['id_order'],
            'reference' => (string) $r['reference'],
            'customerId' => (int) $r['id_customer'],
            'date' => (string) $r['date_add'],
            'stateId' => (int) $r['current_state'],
            'totalPaid' => VrkBridgeJson::money($r['total_paid_tax_incl']),
            'payment' => (string) $r['payment'],
            'carrierId' => (int) $r['id_carrier'],
            'firstname' => (string) $r['firstname'],
            'lastname' => (string) $r['lastname'],
            'email' => (string) $r['email'],
            'country' => (string) $r['country'],
            'tracking' => (string) $r['tracking'],
            'items' => (int) $r['items'],
            'hasInvoice' => (int) $r['invoice_number'] > 0,
            'hasDelivery' => (int) $r['delivery_number'] > 0,
            'lockedBy' => $lockedBy,
        ];
    }

    /**
     * Order rows of a query in its order, at most $limit, each with the station holding its lock.
     *
     * @return array{0: array<int, array>, 1: bool} rows by id, and whether more were there
     */
    public static function orderRows($sql, $limit = null)
    {
        list($rows, $more) = VrkBridgeShop::rowsById($sql, 'id_order', $limit);
        $locks = self::locks(array_keys($rows));
        $out = [];
        foreach ($rows as $id => $r) {
            $out[$id] = self::orderRow($r, isset($locks[$id]) ? $locks[$id] : null);
        }

        return [$out, $more];
    }

    /**
     * A lookup by ids (in their order, the missing ones left out) or a page by after_id, before
     * and limit, as the program reads both. $rows($where, $tail, $limit) reads the rows by id;
     * $pageWhere narrows the pages only.
     */
    public static function listAnswer(VrkBridgeQuery $query, $column, callable $rows, $extra, $pageWhere = '')
    {
        if ($query->has('ids')) {
            $ids = $query->ids('ids');
            list($found) = $rows($column . ' IN (' . VrkBridgeShop::inList($ids) . ')', '', null);

            return VrkBridgeJson::page(array_map('VrkBridgeJson::encode', VrkBridgeShop::inOrder($ids, $found)), null, false, $extra);
        }
        $after = $query->int('after_id', 0);
        $before = $query->int('before', 0);
        $limit = $query->limit();
        $where = $column . ' > ' . $after . ($before > 0 ? ' AND ' . $column . ' < ' . $before : '') . $pageWhere;
        list($found, $more) = $rows($where, 'ORDER BY ' . $column . ' LIMIT ' . ($limit + 1), $limit);
        $ids = array_keys($found);

        return VrkBridgeJson::page(array_map('VrkBridgeJson::encode', array_values($found)), $ids ? end($ids) : null, $more, $extra);
    }

    /** The stations holding the locks of these orders, where the writes' lock table is there. */
    public static function locks(array $orderIds)
    {
        if (!$orderIds || !class_exists('VrkBridgeLocks', false) || !method_exists('VrkBridgeLocks', 'holders')) {
            return [];
        }

        return VrkBridgeLocks::holders($orderIds);
    }

    public static function states()
    {
        $closed = array_map('intval', [Configuration::get('PS_OS_DELIVERED'), Configuration::get('PS_OS_CANCELED'),
            Configuration::get('PS_OS_REFUND')]);
        $out = [];
        foreach (Db::getInstance(_PS_USE_SQL_SLAVE_)->executeS('SELECT s.id_order_state, sl.name, s.color, s.paid, s.shipped,
                s.delivery, s.send_email FROM ' . _DB_PREFIX_ . 'order_state s
            LEFT JOIN ' . _DB_PREFIX_ . 'order_state_lang sl ON sl.id_order_state = s.id_order_state AND sl.id_lang = ' . VrkBridgeShop::langId() . '
            WHERE s.deleted = 0 ORDER BY s.id_order_state') ?: [] as $s) {
            $id = (int) $s['id_order_state'];
            $out[] = ['id' => $id, 'name' => (string) $s['name'], 'color' => (string) $s['color'],
                'paid' => (bool) $s['paid'], 'shipped' => (bool) $s['shipped'], 'delivery' => (bool) $s['delivery'],
                'sendEmail' => (bool) $s['send_email'], 'closed' => in_array($id, $closed, true)];
        }

        return $out;
    }

    public static function carriers()
    {
        $out = [];
        foreach (Db::getInstance(_PS_USE_SQL_SLAVE_)->executeS('SELECT c.id_carrier, c.name FROM ' . _DB_PREFIX_ . 'carrier c
            WHERE c.deleted = 0 ORDER BY c.id_carrier') ?: [] as $c) {
            $name = (string) $c['name'];
            $out[] = ['id' => (int) $c['id_carrier'], 'name' => $name === '0' ? (string) Configuration::get('PS_SHOP_NAME') : $name];
        }

        return $out;
    }

    /** The groups of the shop, {id, name}. */
    public static function groupRefs()
    {
        $out = [];
        foreach (self::groups() as $g) {
            $out[] = ['id' => $g['id'], 'name' => $g['name']];
        }

        return $out;
    }

    public static function groups()
    {
        $system = array_map('intval', [Configuration::get('PS_UNIDENTIFIED_GROUP'), Configuration::get('PS_GUEST_GROUP'),
            Configuration::get('PS_CUSTOMER_GROUP')]);
        $out = [];
        foreach (Db::getInstance(_PS_USE_SQL_SLAVE_)->executeS('SELECT g.id_group, gl.name, g.reduction, g.price_display_method,
                g.show_prices FROM ' . _DB_PREFIX_ . 'group g
            INNER JOIN ' . _DB_PREFIX_ . 'group_shop gs ON gs.id_group = g.id_group AND gs.id_shop = ' . VrkBridgeShop::id() . '
            LEFT JOIN ' . _DB_PREFIX_ . 'group_lang gl ON gl.id_group = g.id_group AND gl.id_lang = ' . VrkBridgeShop::langId() . '
            ORDER BY g.id_group') ?: [] as $g) {
            $id = (int) $g['id_group'];
            $out[] = ['id' => $id, 'name' => (string) $g['name'], 'reduction' => VrkBridgeJson::decimal($g['reduction'], 2),
                'taxIncluded' => (int) $g['price_display_method'] === 0, 'showPrices' => (bool) $g['show_prices'],
                'system' => in_array($id, $system, true)];
        }

        return $out;
    }

    /** Customer rows of a query, at most $limit. */
    public static function customerRows($sql, $limit = null)
    {
        list($rows, $more) = VrkBridgeShop::rowsById($sql, 'id_customer', $limit);
        $groups = [];
        $stats = [];
        if ($rows) {
            $in = VrkBridgeShop::inList(array_keys($rows));
            VrkBridgeShop::each('SELECT id_customer, id_group FROM ' . _DB_PREFIX_ . 'customer_group WHERE id_customer IN (' . $in . ')
                ORDER BY id_customer, id_group', function ($r) use (&$groups) {
                    $groups[(int) $r['id_customer']][] = (int) $r['id_group'];
                });
            VrkBridgeShop::each('SELECT o.id_customer, COUNT(*) n, SUM(o.total_paid_real / o.conversion_rate) spent,
                    MAX(o.date_add) last FROM ' . _DB_PREFIX_ . 'orders o
                WHERE o.id_customer IN (' . $in . ') AND o.valid = 1 AND o.id_shop = ' . VrkBridgeShop::id() . ' GROUP BY o.id_customer',
                function ($r) use (&$stats) {
                    $stats[(int) $r['id_customer']] = $r;
                });
        }
        $out = [];
        foreach ($rows as $id => $r) {
            $s = isset($stats[$id]) ? $stats[$id] : ['n' => 0, 'spent' => 0, 'last' => ''];
            $out[$id] = [
                'id' => $id, 'firstname' => (string) $r['firstname'], 'lastname' => (string) $r['lastname'],
                'email' => (string) $r['email'], 'company' => (string) $r['company'], 'active' => (bool) $r['active'],
                'guest' => (bool) $r['is_guest'], 'newsletter' => (bool) $r['newsletter'],
                'defaultGroupId' => (int) $r['id_default_group'],
                'groupIds' => isset($groups[$id]) ? $groups[$id] : [],
                'orders' => (int) $s['n'], 'spent' => VrkBridgeJson::money(sprintf('%.6F', (float) $s['spent'])),
                'lastOrder' => (string) $s['last'], 'since' => (string) $r['date_add'],
            ];
        }

        return [$out, $more];
    }

    public static function customerSql($where, $tail)
    {
        return 'SELECT c.id_customer, c.firstname, c.lastname, c.email, c.company, c.active, c.is_guest, c.newsletter,
                c.id_default_group, c.date_add
            FROM ' . _DB_PREFIX_ . 'customer c
            WHERE c.deleted = 0 AND ' . VrkBridgeShop::customerCondition('c') . ' AND ' . $where . ' ' . $tail;
    }

    /** An address as the program shows it. */
    public static function address($id)
    {
        $a = Db::getInstance(_PS_USE_SQL_SLAVE_)->getRow('SELECT a.alias, a.firstname, a.lastname, a.company, a.address1,
                a.address2, a.postcode, a.city, a.phone, a.phone_mobile, a.vat_number, cl.name AS country
            FROM ' . _DB_PREFIX_ . 'address a
            LEFT JOIN ' . _DB_PREFIX_ . 'country_lang cl ON cl.id_country = a.id_country AND cl.id_lang = ' . VrkBridgeShop::langId() . '
            WHERE a.id_address = ' . (int) $id);

        return $a ? self::addressOf($a) : null;
    }

    public static function addressOf(array $a)
    {
        $lines = array_values(array_filter([$a['address1'], $a['address2'], trim($a['postcode'] . ' ' . $a['city']), $a['country']],
            function ($l) { return trim((string) $l) !== ''; }));

        return ['name' => trim($a['firstname'] . ' ' . $a['lastname']), 'company' => (string) $a['company'], 'lines' => $lines,
            'phone' => (string) ($a['phone'] !== '' ? $a['phone'] : $a['phone_mobile']), 'vatNumber' => (string) $a['vat_number']];
    }
}
