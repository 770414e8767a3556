<?php
/**
 * The product's own columns (product and product_shop): each sent value checked into the SQL
 * value it stores, and the columns of many products written together, one statement per set of
 * columns (PrestaShop's Product class loads and saves every column and language per product,
 * far too slow for 500 rows).
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkProductColumns
{
    /** field => [kind, column, in product_shop] */
    const COLUMNS = [
        'price' => ['decimal', 'price', true],
        'wholesalePrice' => ['decimal', 'wholesale_price', true],
        'weight' => ['decimal', 'weight', false],
        'width' => ['decimal', 'width', false],
        'height' => ['decimal', 'height', false],
        'depth' => ['decimal', 'depth', false],
        'ecotax' => ['decimal', 'ecotax', true],
        'reference' => ['text', 'reference', false],
        'ean13' => ['text', 'ean13', false],
        'upc' => ['text', 'upc', false],
        'mpn' => ['text', 'mpn', false],
        'isbn' => ['text', 'isbn', false],
        'supplierReference' => ['text', 'supplier_reference', false],
        'active' => ['bool', 'active', true],
        'onSale' => ['bool', 'on_sale', true],
        'showPrice' => ['bool', 'show_price', true],
        'onlineOnly' => ['bool', 'online_only', true],
        'availableForOrder' => ['bool', 'available_for_order', true],
        'lowStockAlert' => ['bool', 'low_stock_alert', true],
        'minimalQuantity' => ['text', 'minimal_quantity', true],
        'lowStockThreshold' => ['text', 'low_stock_threshold', true],
        'visibility' => ['text', 'visibility', true],
        'condition' => ['text', 'condition', true],
        'availableDate' => ['text', 'available_date', true],
        'taxRulesGroup' => ['text', 'id_tax_rules_group', true],
        'manufacturer' => ['int', 'id_manufacturer', false],
        'defaultCategory' => ['int', 'id_category_default', true],
    ];

    /** The columns of the product table read under the batch's lock, as a SELECT list over p and ps. */
    public static function selectList()
    {
        $cols = [];
        foreach (self::COLUMNS as $c) {
            $cols[] = ($c[2] ? 'ps' : 'p') . '.`' . $c[1] . '`';
        }

        return implode(', ', $cols);
    }

    /** A stored column as the reads give it: decimals and texts as stored, empty for no value. */
    public static function stored($kind, $col, $v)
    {
        if ($kind === 'bool') {
            return (bool) (int) $v;
        }
        if ($kind === 'int') {
            return (int) $v;
        }
        if ($v === null || ($col === 'available_date' && strncmp((string) $v, '0000', 4) === 0)) {
            return '';
        }

        return (string) $v;
    }

    /**
     * A sent value checked: [what the batch's state keeps, the SQL value written], or the row's
     * error. The default category's link to the product is its handler's.
     */
    public static function value($name, $v)
    {
        $sql = null;
        switch (self::COLUMNS[$name][0]) {
            case 'decimal':
                // the integer digits the column holds: decimal(17,6) for the ecotax, (20,6) for the rest
                if (VrkBulkValue::compareDecimal($v, '0') < 0 || strlen(explode('.', ltrim($v, '-'))[0]) > ($name === 'ecotax' ? 11 : 13)) {
                    throw new VrkBulkRowError('valeur invalide pour ' . $name . ' : ' . $v);
                }
                $sql = VrkBulkValue::money($v);

                return [$sql, $sql];
            case 'bool':
                return [$v ? '1' : '0', $v ? '1' : '0'];
        }
        switch ($name) {
            case 'reference':
            case 'supplierReference':
                if (Tools::strlen($v) > 64 || !Validate::isReference($v)) {
                    throw new VrkBulkRowError($name === 'reference' ? 'référence invalide : ' . $v : 'référence fournisseur invalide : ' . $v);
                }
                break;
            case 'ean13':
                if (!preg_match('/^[0-9]{0,13}$/', $v)) {
                    throw new VrkBulkRowError('EAN13 invalide : ' . $v);
                }
                break;
            case 'upc':
                if (!preg_match('/^[0-9]{0,12}$/', $v)) {
                    throw new VrkBulkRowError('UPC invalide : ' . $v);
                }
                break;
            case 'isbn':
                if (Tools::strlen($v) > 32 || !Validate::isIsbn($v)) {
                    throw new VrkBulkRowError('ISBN invalide : ' . $v);
                }
                break;
            case 'mpn':
                if (Tools::strlen($v) > 40 || !Validate::isMpn($v)) {
                    throw new VrkBulkRowError('MPN invalide : ' . $v);
                }
                break;
            case 'minimalQuantity':
                if (!preg_match('/^\d{1,9}$/', $v) || (int) $v < 1) {
                    throw new VrkBulkRowError('quantité minimale invalide : ' . $v);
                }
                $sql = (string) (int) $v;
                break;
            case 'lowStockThreshold':
                if ($v !== '' && !preg_match('/^-?\d{1,9}$/', $v)) {
                    throw new VrkBulkRowError('seuil de stock bas invalide : ' . $v);
                }

                return $v === '' ? [null, 'NULL'] : [(string) (int) $v, (string) (int) $v];
            case 'visibility':
                if (!in_array($v, ['both', 'catalog', 'search', 'none'], true)) {
                    throw new VrkBulkRowError('visibilité invalide : ' . $v);
                }
                break;
            case 'condition':
                if (!in_array($v, ['new', 'used', 'refurbished'], true)) {
                    throw new VrkBulkRowError('état invalide : ' . $v);
                }
                break;
            case 'availableDate':
                if ($v !== '' && !(preg_match('/^\d{4}-\d{2}-\d{2}$/', $v) && Validate::isDateFormat($v))) {
                    throw new VrkBulkRowError('date de disponibilité invalide : ' . $v);
                }

                return $v === '' ? [null, 'NULL'] : [$v, VrkBulkEntity::q($v)];
            case 'taxRulesGroup':
                if (!preg_match('/^\d{1,9}$/', $v) || ((int) $v !== 0 && !Db::getInstance()->getValue('SELECT 1 FROM ' . VrkBulkEntity::t('tax_rules_group') . ' WHERE `id_tax_rules_group` = ' . (int) $v . ' AND `deleted` = 0', false))) {
                    throw new VrkBulkRowError('règle de taxe ' . $v . ' introuvable');
                }
                $sql = (string) (int) $v;
                break;
            case 'manufacturer':
                if ($v < 0 || ($v !== 0 && !Db::getInstance()->getValue('SELECT 1 FROM ' . VrkBulkEntity::t('manufacturer') . ' WHERE `id_manufacturer` = ' . (int) $v, false))) {
                    throw new VrkBulkRowError('fabricant ' . $v . ' introuvable');
                }
                $sql = (string) (int) $v;
                break;
            case 'defaultCategory':
                if ($v <= 0 || !VrkBulkProductCategories::exists($v)) {
                    throw new VrkBulkRowError('catégorie ' . $v . ' introuvable');
                }
                $sql = (string) (int) $v;
                break;
        }

        if (is_string($v)) {
            // and as Product checks each field when the back office saves it
            $v = VrkBulkObjectFields::clean('Product', self::COLUMNS[$name][1], $v, $name);
        }

        return [is_int($v) ? (string) $v : $v, $sql !== null ? $sql : VrkBulkEntity::q($v)];
    }

    /**
     * The columns of several products (product id => column => SQL value): one statement for the
     * products that set the same columns (all of them, in a batch of one change), joined to their
     * values as a derived table (a CASE per column costs twice as much at 500 rows).
     */
    public static function writeMany(VrkBulkContext $ctx, array $byProduct)
    {
        $inShop = [];
        foreach (self::COLUMNS as $c) {
            $inShop[$c[1]] = $c[2];
        }
        // the search index's flag lives per shop; product.quantity is the old copy of the stock
        $inShop['indexed'] = true;
        $inShop['quantity'] = false;
        $groups = [];
        foreach ($byProduct as $id => $cols) {
            $names = array_keys($cols);
            sort($names);
            $groups[implode(',', $names)][(int) $id] = $cols;
        }
        $now = '\'' . date('Y-m-d H:i:s') . '\'';
        foreach ($groups as $sig => $products) {
            $names = $sig === '' ? [] : explode(',', $sig);
            $main = [];
            $shop = [];
            foreach ($names as $n => $col) {
                $tables = $inShop[$col] ? ($ctx->defaultShop ? ['s', 'p'] : ['s']) : ['p'];
                foreach ($tables as $t) {
                    $a = $t . '.`' . $col . '` = x.`v' . $n . '`';
                    if ($t === 's') {
                        $shop[] = $a;
                    } else {
                        $main[] = $a;
                    }
                }
            }
            $rows = [];
            foreach ($products as $id => $cols) {
                $r = [$id];
                foreach ($names as $col) {
                    $r[] = $cols[$col];
                }
                $rows[] = $r;
            }
            // both rows in one statement (the row lock already holds them both)
            VrkBulkEntity::exec('UPDATE ' . VrkBulkEntity::t('product') . ' p JOIN ' . VrkBulkEntity::t('product_shop') . ' s
                ON s.`id_product` = p.`id_product` AND s.`id_shop` = ' . (int) $ctx->shopId . '
                JOIN ' . self::derived($rows) . ' x ON x.`id` = p.`id_product`
                SET ' . implode(', ', array_merge($main, $shop, ['p.`date_upd` = ' . $now, 's.`date_upd` = ' . $now])));
        }
    }

    /** Rows of SQL values [id, v0, v1…] as a derived table with those columns. */
    public static function derived(array $rows)
    {
        $selects = [];
        foreach ($rows as $i => $r) {
            $vals = [];
            foreach (array_values($r) as $n => $v) {
                $vals[] = ($n === 0 ? (string) (int) $v : $v) . ($i === 0 ? ' AS `' . ($n === 0 ? 'id' : 'v' . ($n - 1)) . '`' : '');
            }
            $selects[] = 'SELECT ' . implode(', ', $vals);
        }

        return '(' . implode(' UNION ALL ', $selects) . ')';
    }
}
