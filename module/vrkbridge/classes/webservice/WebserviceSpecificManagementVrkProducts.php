<?php
/**
 * vrk_products: the catalogue's rows by pages (after_id, before, limit), by ids, or the extra
 * fields of some ids (ids, fields). A page is read with one query bounded by its limit.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkProducts extends WebserviceSpecificManagementVrkResource
{
    /** Extra field => SQL column (ps: product_shop, p: product, sa: stock_available). */
    const EXTRA_FIELDS = [
        'upc' => 'p.upc', 'mpn' => 'p.mpn', 'isbn' => 'p.isbn', 'supplierReference' => 'p.supplier_reference',
        'location' => 'sa.location', 'width' => 'p.width', 'height' => 'p.height', 'depth' => 'p.depth',
        'ecotax' => 'ps.ecotax', 'minimalQuantity' => 'ps.minimal_quantity',
        'lowStockThreshold' => 'ps.low_stock_threshold', 'visibility' => 'ps.visibility',
        'condition' => 'ps.condition', 'outOfStock' => 'sa.out_of_stock', 'availableDate' => 'ps.available_date',
        'taxRulesGroup' => 'ps.id_tax_rules_group',
    ];
    const DECIMAL_FIELDS = ['width', 'height', 'depth', 'ecotax'];
    /** The sale flags, answered "true" or "false". */
    const FLAG_FIELDS = [
        'onSale' => 'ps.on_sale', 'showPrice' => 'ps.show_price', 'onlineOnly' => 'ps.online_only',
        'availableForOrder' => 'ps.available_for_order', 'lowStockAlert' => 'ps.low_stock_alert',
    ];

    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        if ($query->has('fields')) {
            $keys = array_values(array_filter(explode(',', $query->text('fields')), 'strlen'));

            return VrkBridgeJson::encode(['extra' => $this->fields($query->ids('ids'), $keys)]);
        }
        if ($query->has('ids')) {
            return $this->byIds($query->ids('ids'));
        }

        return $this->page($query->int('after_id', 0), $query->int('before', 0), $query->limit());
    }

    private static function select($where, $tail)
    {
        $p = _DB_PREFIX_;
        $shop = VrkBridgeShop::id();
        $lang = VrkBridgeShop::langId();

        return 'SELECT ps.id_product, p.reference, pl.name, ps.id_category_default, cl.name AS category, ps.price,
                ps.wholesale_price, ps.id_tax_rules_group, IFNULL(sa.quantity, 0) AS quantity, p.ean13, p.weight,
                ps.active, ps.date_upd, IFNULL(ims.id_image, 0) AS cover, ps.ecotax,
                IFNULL(pas.id_product_attribute, 0) AS default_combination, pas.price AS default_impact,
                pas.ecotax AS default_ecotax
            FROM ' . $p . 'product_shop ps
            INNER JOIN ' . $p . 'product p ON p.id_product = ps.id_product
            LEFT JOIN ' . $p . 'product_lang pl ON pl.id_product = ps.id_product AND pl.id_shop = ps.id_shop AND pl.id_lang = ' . $lang . '
            LEFT JOIN ' . $p . 'category_lang cl ON cl.id_category = ps.id_category_default AND cl.id_shop = ps.id_shop AND cl.id_lang = ' . $lang . '
            LEFT JOIN ' . $p . 'stock_available sa ON sa.id_product = ps.id_product AND sa.id_product_attribute = 0 AND ' . VrkBridgeShop::stockCondition('sa') . '
            LEFT JOIN ' . $p . 'image_shop ims ON ims.id_product = ps.id_product AND ims.id_shop = ps.id_shop AND ims.cover = 1
            LEFT JOIN ' . $p . 'product_attribute_shop pas ON pas.id_product = ps.id_product AND pas.id_shop = ps.id_shop AND pas.default_on = 1
            WHERE ps.id_shop = ' . $shop . ' AND ' . $where . ' ' . $tail;
    }

    /** @return array<int, array> rows by id, their category ids filled in */
    private static function rows($sql, $limit = null)
    {
        list($rows, $more) = VrkBridgeShop::rowsById($sql, 'id_product', $limit);
        $cats = [];
        if ($rows) {
            VrkBridgeShop::each('SELECT id_product, id_category FROM ' . _DB_PREFIX_ . 'category_product
                WHERE id_product IN (' . VrkBridgeShop::inList(array_keys($rows)) . ') ORDER BY id_product, id_category',
                function ($r) use (&$cats) {
                    $cats[(int) $r['id_product']][] = (int) $r['id_category'];
                });
        }
        $out = [];
        foreach ($rows as $id => $r) {
            $out[$id] = self::encode($r, isset($cats[$id]) ? $cats[$id] : []);
        }

        return [$out, $more];
    }

    private static function encode(array $r, array $categoryIds)
    {
        return VrkBridgeJson::encode([
            'id' => (int) $r['id_product'],
            'reference' => (string) $r['reference'],
            'name' => (string) $r['name'],
            'categoryId' => (int) $r['id_category_default'],
            'category' => (string) $r['category'],
            'price' => VrkBridgeJson::money($r['price']),
            'wholesalePrice' => VrkBridgeJson::money($r['wholesale_price']),
            'taxRate' => VrkBridgeShop::taxRate($r['id_tax_rules_group']),
            'quantity' => (int) $r['quantity'],
            'ean13' => (string) $r['ean13'],
            'weight' => VrkBridgeJson::money($r['weight']),
            'active' => VrkBridgeShop::bool($r['active']),
            'dateUpd' => (string) $r['date_upd'],
            'imageId' => (int) $r['cover'],
            'categoryIds' => $categoryIds,
            'ecotax' => VrkBridgeJson::money($r['ecotax']),
            // the combination the product page shows first, with what it adds (0: none)
            'defaultCombinationId' => (int) $r['default_combination'],
            'defaultImpact' => VrkBridgeJson::money($r['default_impact']),
            'defaultEcotax' => VrkBridgeJson::money($r['default_ecotax']),
        ]);
    }

    private function page($after, $before, $limit)
    {
        $where = 'ps.id_product > ' . (int) $after . ($before > 0 ? ' AND ps.id_product < ' . (int) $before : '');
        list($rows, $more) = self::rows(self::select($where, 'ORDER BY ps.id_product LIMIT ' . ((int) $limit + 1)), $limit);
        $ids = array_keys($rows);

        return VrkBridgeJson::page(array_values($rows), $ids ? end($ids) : null, $more);
    }

    /** @return string[] the rows of these ids, encoded, in the order given (those still there) */
    public static function encodedRows(array $ids)
    {
        list($rows) = self::rows(self::select('ps.id_product IN (' . VrkBridgeShop::inList($ids) . ')', ''));
        $out = [];
        foreach ($ids as $id) {
            if (isset($rows[$id])) {
                $out[] = $rows[$id];
            }
        }

        return $out;
    }

    private function byIds(array $ids)
    {
        list($rows) = self::rows(self::select('ps.id_product IN (' . VrkBridgeShop::inList($ids) . ')', ''));
        $missing = array_values(array_filter($ids, function ($id) use ($rows) { return !isset($rows[$id]); }));

        return '{"items":[' . implode(',', VrkBridgeShop::inOrder($ids, $rows)) . '],"missingIds":' . VrkBridgeJson::encode($missing) . '}';
    }

    private function fields(array $ids, array $keys)
    {
        $columns = [];
        foreach ($keys as $k) {
            if (array_key_exists($k, self::EXTRA_FIELDS)) {
                $columns[$k] = self::EXTRA_FIELDS[$k];
            } elseif (array_key_exists($k, self::FLAG_FIELDS)) {
                $columns[$k] = self::FLAG_FIELDS[$k];
            }
        }
        $items = [];
        if ($ids) {
            $select = 'ps.id_product';
            foreach ($columns as $k => $col) {
                $select .= ', ' . $col . ' AS `' . $k . '`';
            }
            $rows = [];
            VrkBridgeShop::each('SELECT ' . $select . ' FROM ' . _DB_PREFIX_ . 'product_shop ps
                INNER JOIN ' . _DB_PREFIX_ . 'product p ON p.id_product = ps.id_product
                LEFT JOIN ' . _DB_PREFIX_ . 'stock_available sa ON sa.id_product = ps.id_product
                    AND sa.id_product_attribute = 0 AND ' . VrkBridgeShop::stockCondition('sa') . '
                WHERE ps.id_shop = ' . VrkBridgeShop::id() . ' AND ps.id_product IN (' . VrkBridgeShop::inList($ids) . ')',
                function ($r) use (&$rows) {
                    $rows[(int) $r['id_product']] = $r;
                });
            foreach ($ids as $id) {
                if (!isset($rows[$id])) {
                    continue;
                }
                $values = new stdClass();
                foreach ($columns as $k => $col) {
                    $values->$k = self::fieldValue($k, $rows[$id][$k]);
                }
                $items[] = ['id' => $id, 'values' => $values];
            }
        }
        $groups = [];
        foreach (Db::getInstance(_PS_USE_SQL_SLAVE_)->executeS('SELECT id_tax_rules_group, name FROM ' . _DB_PREFIX_ . 'tax_rules_group
            WHERE deleted = 0 ORDER BY id_tax_rules_group') ?: [] as $g) {
            $groups[] = ['id' => (int) $g['id_tax_rules_group'], 'name' => $g['name']];
        }

        return ['fields' => array_merge(array_keys(self::EXTRA_FIELDS), array_keys(self::FLAG_FIELDS)),
            'taxRulesGroups' => $groups, 'items' => $items];
    }

    private static function fieldValue($key, $v)
    {
        if (array_key_exists($key, self::FLAG_FIELDS)) {
            return (int) $v ? 'true' : 'false';
        }
        if (in_array($key, self::DECIMAL_FIELDS, true)) {
            return VrkBridgeJson::money($v);
        }

        return $v === null ? '' : (string) $v;
    }
}
