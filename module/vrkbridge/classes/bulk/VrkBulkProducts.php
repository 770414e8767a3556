<?php
/**
 * Bulk writes of products: the columns of product and product_shop written together in plain
 * SQL (PrestaShop's Product class loads and saves every column and language per product, far
 * too slow for 500 rows), stock through stock_available with its movement, categories, texts,
 * combinations and specific prices; the hooks other modules listen to fired once the batch
 * stands, and the search index refreshed for products whose names changed.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

require_once __DIR__ . '/VrkBulkCombinations.php';
require_once __DIR__ . '/VrkBulkSpecificPrices.php';
require_once __DIR__ . '/VrkBulkProductObjects.php';

class VrkBulkProducts extends VrkBulkEntity
{
    /** field => [kind, column, in product_shop] for the plain columns */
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
    /** product_lang columns a `texts` value may set */
    const TEXTS = [
        'name' => 'name',
        'descriptionShort' => 'description_short',
        'description' => 'description',
        'metaTitle' => 'meta_title',
        'metaDescription' => 'meta_description',
        'linkRewrite' => 'link_rewrite',
    ];
    const SPECIAL = ['combinations', 'specificPrice', 'images'];

    private $stock = [];
    private $cats = [];
    private $lang = [];
    private $combos = [];
    /** @var VrkBulkProductObjects the objects the hooks hand over, loaded together */
    private $objects;

    public function __construct(VrkBulkContext $ctx)
    {
        parent::__construct($ctx);
        $this->objects = new VrkBulkProductObjects();
    }

    public function lock(array $ids)
    {
        sort($ids);
        $shop = (int) $this->ctx->shopId;
        $cols = [];
        foreach (self::COLUMNS as $c) {
            $cols[] = ($c[2] ? 'ps' : 'p') . '.`' . $c[1] . '`';
        }
        foreach (self::rows('SELECT p.`id_product`, ' . implode(', ', $cols) . '
            FROM ' . self::t('product') . ' p
            JOIN ' . self::t('product_shop') . ' ps ON ps.`id_product` = p.`id_product` AND ps.`id_shop` = ' . $shop . '
            WHERE p.`id_product` IN (' . self::idList($ids) . ')
            ORDER BY p.`id_product` FOR UPDATE') as $r) {
            $this->state[(int) $r['id_product']] = $r;
        }
        $found = array_keys($this->state);
        if (!$found) {
            return;
        }
        foreach (self::rows('SELECT `id_stock_available`, `id_product`, `quantity`, `reserved_quantity`, `out_of_stock`, `location`
            FROM ' . self::t('stock_available') . '
            WHERE `id_product` IN (' . self::idList($found) . ') AND `id_product_attribute` = 0'
            . StockAvailable::addSqlShopRestriction(null, null) . '
            ORDER BY `id_product` FOR UPDATE') as $r) {
            $this->stock[(int) $r['id_product']] = $r;
        }
        foreach (self::rows('SELECT `id_product`, COUNT(*) n FROM ' . self::t('product_attribute') . '
            WHERE `id_product` IN (' . self::idList($found) . ') GROUP BY `id_product`') as $r) {
            $this->combos[(int) $r['id_product']] = (int) $r['n'];
        }
    }

    /** The categories and texts of a product, locked and read when a row first needs them. */
    private function cats($id)
    {
        if (!isset($this->cats[$id])) {
            $this->cats[$id] = [];
            foreach (self::rows('SELECT `id_category` FROM ' . self::t('category_product') . '
                WHERE `id_product` = ' . (int) $id . ' ORDER BY `id_category` FOR UPDATE') as $r) {
                $this->cats[$id][] = (int) $r['id_category'];
            }
        }

        return $this->cats[$id];
    }

    private function lang($id)
    {
        if (!isset($this->lang[$id])) {
            $this->lang[$id] = [];
            foreach (self::rows('SELECT `id_lang`, `' . implode('`, `', self::TEXTS) . '` FROM ' . self::t('product_lang') . '
                WHERE `id_product` = ' . (int) $id . ' AND `id_shop` = ' . (int) $this->ctx->shopId . ' FOR UPDATE') as $r) {
                $this->lang[$id][(int) $r['id_lang']] = $r;
            }
        }

        return $this->lang[$id];
    }

    public function begin($id)
    {
        parent::begin($id);
        $this->savedMore = [$this->stock, $this->cats, $this->lang, $this->combos];
        $this->rowPending = self::NOTHING;
    }

    public function rollback()
    {
        parent::rollback();
        list($this->stock, $this->cats, $this->lang, $this->combos) = $this->savedMore;
        $this->rowPending = self::NOTHING;
    }

    public function commit()
    {
        parent::commit();
        foreach ($this->rowPending['cols'] as $id => $cols) {
            $this->pending['cols'][$id] = isset($this->pending['cols'][$id]) ? array_merge($this->pending['cols'][$id], $cols) : $cols;
        }
        foreach ($this->rowPending['stock'] as $sid => $q) {
            $this->pending['stock'][$sid] = $q;
        }
        foreach ($this->rowPending['mvt'] as $m) {
            $this->pending['mvt'][] = $m;
        }
        $this->rowPending = self::NOTHING;
    }

    private $savedMore;

    const NOTHING = ['cols' => [], 'stock' => [], 'mvt' => []];
    /** @var array what the plain rows that stand left to write: columns per product, quantities per stock row, movements */
    private $pending = self::NOTHING;
    /** @var array what the current plain row leaves, kept once it stands */
    private $rowPending = self::NOTHING;
    /** @var bool the current row is plain: it leaves its writes for flush */
    private $plainRow = false;

    /**
     * Plain: the product's own columns (the checks of put() read, never write) and its quantity
     * when its stock row exists and it has no combinations; not the default category, which
     * may add a category.
     */
    public function plain($id, array $set)
    {
        if (!isset($this->state[$id])) {
            return false;
        }
        foreach (array_keys($set) as $k) {
            if ($k === 'quantity') {
                if (!isset($this->stock[$id]) || !empty($this->combos[$id])) {
                    return false;
                }
            } elseif ($k === 'defaultCategory' || !array_key_exists($k, self::COLUMNS)) {
                return false;
            }
        }

        return true;
    }

    /** The plain rows' writes: one statement each for stock_available, stock_mvt, product and product_shop. */
    public function flush()
    {
        $p = $this->pending;
        $this->pending = self::NOTHING;
        if ($p['stock']) {
            $rows = [];
            foreach ($p['stock'] as $sid => $n) {
                $rows[] = [$sid, (string) (int) $n];
            }
            self::exec('UPDATE ' . self::t('stock_available') . ' sa JOIN ' . self::derived($rows) . ' x ON x.`id` = sa.`id_stock_available`
                SET sa.`quantity` = x.`v0`, sa.`physical_quantity` = x.`v0` + sa.`reserved_quantity`');
        }
        if ($p['mvt'] && !Db::getInstance()->insert('stock_mvt', $p['mvt'])) {
            throw new RuntimeException('vrk_bulk : ' . Db::getInstance()->getMsgError());
        }
        if ($p['cols']) {
            $this->writeMany($p['cols']);
        }
    }

    public function row($id, array $set, array $expect, $force)
    {
        if (array_key_exists('create', $set)) {
            return (new VrkBulkProductCreate($this->ctx))->run($id, $set['create']);
        }
        if (!isset($this->state[$id])) {
            throw new VrkBulkRowError('produit ' . $id . ' introuvable');
        }
        $special = [];
        foreach (self::SPECIAL as $k) {
            if (array_key_exists($k, $set)) {
                $special[$k] = $set[$k];
                unset($set[$k]);
            }
        }
        $this->cols = [];
        $this->plainRow = $this->plain($id, $set);
        $this->applyFields($this->fields($id), $set, $expect, $force);
        $this->writeColumns($id);
        if (isset($special['images'])) {
            (new VrkBulkProductImages($this->ctx))->apply($id, $special['images']);
        }
        if (isset($special['combinations'])) {
            (new VrkBulkCombinations($this->ctx))->apply($id, $special['combinations'], $force);
        }
        if (isset($special['specificPrice'])) {
            (new VrkBulkSpecificPrices($this->ctx))->apply($id, $special['specificPrice'], $force);
        }
        $this->touched($id);

        return null;
    }

    /** @var array column => SQL value, of the current row */
    private $cols = [];

    private function fields($id)
    {
        $s = &$this->state[$id];
        $f = [];
        foreach (self::COLUMNS as $name => $c) {
            $col = $c[1];
            $f[$name] = [$c[0], function () use (&$s, $col, $c) {
                return self::stored($c[0], $col, $s[$col]);
            }, function ($v) use ($id, $name, $col) {
                $this->put($id, $name, $col, $v);
            }];
        }
        $f['quantity'] = ['int', function () use ($id) {
            return isset($this->stock[$id]) ? (int) $this->stock[$id]['quantity'] : 0;
        }, function ($v) use ($id) {
            $this->putQuantity($id, $v);
        }];
        $f['outOfStock'] = ['text', function () use ($id) {
            return isset($this->stock[$id]) ? (string) $this->stock[$id]['out_of_stock'] : '2';
        }, function ($v) use ($id) {
            if (!in_array($v, ['0', '1', '2'], true)) {
                throw new VrkBulkRowError('valeur invalide pour outOfStock : ' . self::json($v));
            }
            $this->putStockColumn($id, 'out_of_stock', (int) $v);
        }];
        $f['location'] = ['text', function () use ($id) {
            return isset($this->stock[$id]) ? (string) $this->stock[$id]['location'] : '';
        }, function ($v) use ($id) {
            if (Tools::strlen($v) > 255 || !Validate::isGenericName($v)) {
                throw new VrkBulkRowError('emplacement invalide : ' . $v);
            }
            $this->putStockColumn($id, 'location', $v);
        }];
        $f['categories'] = ['ids', function () use ($id) {
            return $this->cats($id);
        }, function ($v) use ($id) {
            $this->putCategories($id, $v);
        }];
        $f['name'] = ['text', function () use ($id) {
            $l = $this->lang($id);

            return isset($l[$this->ctx->langId]) ? $l[$this->ctx->langId]['name'] : '';
        }, function ($v) use ($id) {
            $this->putTexts($id, [(string) $this->ctx->langId => ['name' => $v]]);
        }];
        $f['texts'] = ['json', function () use ($id) {
            $out = [];
            foreach ($this->lang($id) as $lid => $r) {
                foreach (self::TEXTS as $key => $col) {
                    $out[(string) $lid][$key] = (string) $r[$col];
                }
            }

            return $out;
        }, function ($v) use ($id) {
            $this->putTexts($id, $v);
        }];
        // categories before the default category, which joins them
        $d = $f['defaultCategory'];
        unset($f['defaultCategory']);
        $f['defaultCategory'] = $d;

        return $f;
    }

    /** A stored column as the reads give it: decimals and texts as stored, empty for no value. */
    private static function stored($kind, $col, $v)
    {
        if ($kind === 'bool') {
            return self::b($v);
        }
        if ($kind === 'int') {
            return (int) $v;
        }
        if ($v === null || ($col === 'available_date' && strncmp((string) $v, '0000', 4) === 0)) {
            return '';
        }

        return (string) $v;
    }

    private function put($id, $name, $col, $v)
    {
        $sql = null;
        switch (self::COLUMNS[$name][0]) {
            case 'decimal':
                if (VrkBulkValue::compareDecimal($v, '0') < 0 || strlen(explode('.', ltrim($v, '-'))[0]) > 13) {
                    throw new VrkBulkRowError('valeur invalide pour ' . $name . ' : ' . $v);
                }
                $sql = VrkBulkValue::money($v);
                $this->state[$id][$col] = $sql;
                $this->cols[$col] = $sql;

                return;
            case 'bool':
                $this->state[$id][$col] = $v ? '1' : '0';
                $this->cols[$col] = $v ? '1' : '0';

                return;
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
                $sql = $v === '' ? 'NULL' : (string) (int) $v;
                $this->state[$id][$col] = $v === '' ? null : (string) (int) $v;
                $this->cols[$col] = $sql;

                return;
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
                $sql = $v === '' ? 'NULL' : self::q($v);
                $this->state[$id][$col] = $v === '' ? null : $v;
                $this->cols[$col] = $sql;

                return;
            case 'taxRulesGroup':
                if (!preg_match('/^\d{1,9}$/', $v) || ((int) $v !== 0 && !Db::getInstance()->getValue('SELECT 1 FROM ' . self::t('tax_rules_group') . ' WHERE `id_tax_rules_group` = ' . (int) $v . ' AND `deleted` = 0', false))) {
                    throw new VrkBulkRowError('règle de taxe ' . $v . ' introuvable');
                }
                $sql = (string) (int) $v;
                break;
            case 'manufacturer':
                if ($v < 0 || ($v !== 0 && !Db::getInstance()->getValue('SELECT 1 FROM ' . self::t('manufacturer') . ' WHERE `id_manufacturer` = ' . (int) $v, false))) {
                    throw new VrkBulkRowError('fabricant ' . $v . ' introuvable');
                }
                $sql = (string) (int) $v;
                break;
            case 'defaultCategory':
                if ($v <= 0 || !self::categoryExists($v)) {
                    throw new VrkBulkRowError('catégorie ' . $v . ' introuvable');
                }
                $cats = $this->cats($id);
                if (!in_array($v, $cats, true)) {
                    $cats[] = $v;
                    $this->writeCategories($id, $cats);
                }
                $sql = (string) (int) $v;
                break;
        }
        $this->state[$id][$col] = is_int($v) ? (string) $v : $v;
        $this->cols[$col] = $sql !== null ? $sql : self::q($v);
    }

    /** product and product_shop together, with their date of change (a plain row leaves them for flush). */
    private function writeColumns($id)
    {
        if ($this->plainRow) {
            $this->rowPending['cols'][$id] = $this->cols;
        } else {
            $this->writeMany([$id => $this->cols]);
        }
        if (isset($this->cols['price']) || isset($this->cols['id_tax_rules_group']) || isset($this->cols['ecotax'])) {
            $this->ctx->after('priceCache', function () {
                Product::flushPriceCache();
            });
        }
    }

    /**
     * The columns of several products (product id => column => SQL value): one statement for the
     * products that set the same columns (all of them, in a batch of one change), joined to their
     * values as a derived table (a CASE per column costs twice as much at 500 rows).
     */
    private function writeMany(array $byProduct)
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
                $tables = $inShop[$col] ? ($this->ctx->defaultShop ? ['s', 'p'] : ['s']) : ['p'];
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
            self::exec('UPDATE ' . self::t('product') . ' p JOIN ' . self::t('product_shop') . ' s
                ON s.`id_product` = p.`id_product` AND s.`id_shop` = ' . (int) $this->ctx->shopId . '
                JOIN ' . self::derived($rows) . ' x ON x.`id` = p.`id_product`
                SET ' . implode(', ', array_merge($main, $shop, ['p.`date_upd` = ' . $now, 's.`date_upd` = ' . $now])));
        }
    }

    /** Rows of SQL values [id, v0, v1…] as a derived table with those columns. */
    private static function derived(array $rows)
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

    private function touched($id)
    {
        $this->ctx->change('product', $id);
        $this->objects->want($id);
        $objects = $this->objects;
        // a stock row too: the back office's stock change saves the product through
        // Product::update, which fires it, before actionUpdateQuantity
        $this->ctx->hook('actionProductUpdate', function () use ($id, $objects) {
            return ['id_product' => $id, 'product' => $objects->make($id)];
        }, $id);
    }

    private function putQuantity($id, $q)
    {
        if (!empty($this->combos[$id])) {
            throw new VrkBulkRowError('produit ' . $id . ' à déclinaisons : le stock se règle par déclinaison');
        }
        if ($this->plainRow) {
            // the stock row exists (plain() asks it): its update and movement wait for flush
            $sid = (int) $this->stock[$id]['id_stock_available'];
            $delta = (int) $q - (int) $this->stock[$id]['quantity'];
            if ($delta !== 0) {
                $this->rowPending['stock'][$sid] = (int) $q;
                $this->rowPending['mvt'][] = VrkBulkStock::movementRow($sid, $delta);
            }
            VrkBulkStock::announce($this->ctx, $id, 0, $q, $delta, $this->objects);
            $this->stock[$id]['quantity'] = (string) (int) $q;
            $this->cols['quantity'] = (string) (int) $q;

            return;
        }
        $delta = VrkBulkStock::set($this->ctx, $id, 0, $q, isset($this->stock[$id]) ? $this->stock[$id] : null, true, $this->objects);
        if (isset($this->stock[$id])) {
            // the locked row as the update left it, without reading it again
            $this->stock[$id]['quantity'] = (string) (int) $q;
        } else {
            $this->stock[$id] = VrkBulkStock::row($this->ctx, $id, 0);
        }
        $this->cols['quantity'] = (string) (int) $q;
        unset($delta);
    }

    private function putStockColumn($id, $col, $v)
    {
        if (!isset($this->stock[$id])) {
            VrkBulkStock::set($this->ctx, $id, 0, 0, null);
            $this->stock[$id] = VrkBulkStock::row($this->ctx, $id, 0);
        }
        self::exec('UPDATE ' . self::t('stock_available') . ' SET `' . $col . '` = ' . (is_int($v) ? $v : self::q($v)) . '
            WHERE `id_stock_available` = ' . (int) $this->stock[$id]['id_stock_available']);
        $this->stock[$id][$col] = (string) $v;
    }

    private static function categoryExists($id)
    {
        return (bool) Db::getInstance()->getValue('SELECT 1 FROM ' . self::t('category') . ' WHERE `id_category` = ' . (int) $id, false);
    }

    private function putCategories($id, array $ids)
    {
        $ids = array_values(array_unique($ids));
        if (!$ids) {
            throw new VrkBulkRowError('un produit garde au moins une catégorie');
        }
        foreach ($ids as $c) {
            if (!self::categoryExists($c)) {
                throw new VrkBulkRowError('catégorie ' . $c . ' introuvable');
            }
        }
        $this->writeCategories($id, $ids);
        $default = (int) $this->state[$id]['id_category_default'];
        if (!in_array($default, $ids, true)) {
            // the default category stays one of the product's categories, as the back office keeps it
            sort($ids);
            $this->cols['id_category_default'] = (string) $ids[0];
            $this->state[$id]['id_category_default'] = (string) $ids[0];
        }
    }

    private function writeCategories($id, array $ids)
    {
        $had = $this->cats($id);
        $gone = array_diff($had, $ids);
        $new = array_diff($ids, $had);
        if ($gone) {
            self::exec('DELETE FROM ' . self::t('category_product') . ' WHERE `id_product` = ' . (int) $id . '
                AND `id_category` IN (' . self::idList($gone) . ')');
        }
        foreach ($new as $c) {
            // last in the category, as the back office adds it
            self::exec('INSERT INTO ' . self::t('category_product') . ' (`id_category`, `id_product`, `position`)
                SELECT ' . (int) $c . ', ' . (int) $id . ', COALESCE(MAX(`position`) + 1, 0)
                FROM ' . self::t('category_product') . ' WHERE `id_category` = ' . (int) $c);
        }
        $ids = array_values($ids);
        sort($ids);
        $this->cats[$id] = $ids;
        if ($gone || $new) {
            $this->cols['indexed'] = '0';
            $this->ctx->after('search:' . $id, function () use ($id) {
                Search::indexation(false, $id);
            });
        }
    }

    private function putTexts($id, $v)
    {
        if (!is_array($v)) {
            throw new VrkBulkBadValue();
        }
        $known = $this->lang($id);
        foreach ($v as $lang => $vals) {
            if (!preg_match('/^\d+$/', (string) $lang) || !in_array((int) $lang, $this->ctx->langIds, true) || !is_array($vals)) {
                throw new VrkBulkRowError('langue inconnue : ' . $lang);
            }
            $pairs = [];
            foreach ($vals as $k => $t) {
                if (!array_key_exists($k, self::TEXTS) || !is_string($t)) {
                    throw new VrkBulkRowError('texte inconnu : ' . $k);
                }
                self::checkText($k, $t);
                $col = self::TEXTS[$k];
                $pairs[] = '`' . $col . '` = ' . self::q($t, $k === 'descriptionShort' || $k === 'description');
                $known[(int) $lang][$col] = $t;
            }
            if (!$pairs) {
                continue;
            }
            if (isset($this->lang[$id][(int) $lang])) {
                self::exec('UPDATE ' . self::t('product_lang') . ' SET ' . implode(', ', $pairs) . '
                    WHERE `id_product` = ' . (int) $id . ' AND `id_shop` = ' . (int) $this->ctx->shopId . ' AND `id_lang` = ' . (int) $lang);
            } else {
                throw new VrkBulkRowError('produit ' . $id . ' sans textes en langue ' . $lang);
            }
        }
        $this->lang[$id] = $known;
        $this->cols['indexed'] = '0';
        $this->ctx->after('search:' . $id, function () use ($id) {
            Search::indexation(false, $id);
        });
    }

    private static function checkText($k, $t)
    {
        $ok = true;
        switch ($k) {
            case 'name':
                $ok = $t !== '' && Tools::strlen($t) <= 128 && Validate::isCatalogName($t);
                break;
            case 'linkRewrite':
                $ok = $t !== '' && Tools::strlen($t) <= 128 && Validate::isLinkRewrite($t);
                break;
            case 'metaTitle':
                $ok = Tools::strlen($t) <= 255 && Validate::isGenericName($t);
                break;
            case 'metaDescription':
                $ok = Tools::strlen($t) <= 512 && Validate::isGenericName($t);
                break;
            default:
                $ok = Validate::isCleanHtml($t);
        }
        if (!$ok) {
            throw new VrkBulkRowError('texte invalide pour ' . $k . ' : ' . $t);
        }
    }
}

/** Stock through stock_available, with the movement PrestaShop records for a hand edit. */
class VrkBulkStock
{
    /** The stock row of a product or combination in the request's shop, locked. */
    public static function row(VrkBulkContext $ctx, $product, $attribute)
    {
        $r = VrkBulkEntity::lockedRow('SELECT `id_stock_available`, `id_product`, `quantity`, `reserved_quantity`, `out_of_stock`, `location`
            FROM `' . _DB_PREFIX_ . 'stock_available`
            WHERE `id_product` = ' . (int) $product . ' AND `id_product_attribute` = ' . (int) $attribute
            . StockAvailable::addSqlShopRestriction(null, null));

        return $r ?: null;
    }

    /**
     * Sets a quantity; the product's own row follows its combinations' sum. Returns the change.
     * $objects, when given, loads the products its listeners build together.
     */
    public static function set(VrkBulkContext $ctx, $product, $attribute, $quantity, $row, $movement = true, VrkBulkProductObjects $objects = null)
    {
        $db = Db::getInstance();
        $p = _DB_PREFIX_;
        if ($row === null) {
            $row = self::row($ctx, $product, $attribute);
        }
        if ($row === null) {
            $group = new ShopGroup((int) Shop::getGroupFromShop($ctx->shopId));
            $shared = (bool) $group->share_stock;
            $db->insert('stock_available', [
                'id_product' => (int) $product,
                'id_product_attribute' => (int) $attribute,
                'id_shop' => $shared ? 0 : (int) $ctx->shopId,
                'id_shop_group' => $shared ? (int) $group->id : 0,
                'quantity' => 0,
                'physical_quantity' => 0,
                'reserved_quantity' => 0,
                'out_of_stock' => (int) StockAvailable::outOfStock($product, $ctx->shopId),
            ]);
            $row = self::row($ctx, $product, $attribute);
        }
        $delta = (int) $quantity - (int) $row['quantity'];
        if ($delta !== 0) {
            if (!$db->execute('UPDATE `' . $p . 'stock_available` SET `quantity` = ' . (int) $quantity . ',
                `physical_quantity` = ' . (int) $quantity . ' + `reserved_quantity`
                WHERE `id_stock_available` = ' . (int) $row['id_stock_available'], false)) {
                throw new RuntimeException('vrk_bulk : ' . $db->getMsgError());
            }
            if ($movement) {
                self::movement($ctx, (int) $row['id_stock_available'], $delta);
            }
        }
        if ($attribute) {
            self::syncProduct($ctx, $product);
        }
        self::announce($ctx, $product, $attribute, $quantity, $delta, $objects);

        return $delta;
    }

    /** What follows a stock change once the batch stands: actionUpdateQuantity, the stock cache cleared. */
    public static function announce(VrkBulkContext $ctx, $product, $attribute, $quantity, $delta, VrkBulkProductObjects $objects = null)
    {
        $ctx->hook('actionUpdateQuantity', function () use ($product, $attribute, $quantity, $delta, $ctx, $objects) {
            if ($objects) {
                $objects->prime($product, VrkBulkProductObjects::contextLang());
            }

            return ['id_product' => (int) $product, 'id_product_attribute' => (int) $attribute,
                'quantity' => (int) $quantity, 'delta_quantity' => $delta, 'id_shop' => $ctx->shopId];
        });
        // one pass over the request's cache for every product of the batch (a pass per product
        // costs more than the batch's writes)
        $ctx->after('stockCache', function () {
            Cache::clean('StockAvailable::getQuantityAvailableByProduct_*');
        });
    }

    /** The product's own stock row: the sum of its combinations', as StockAvailable keeps it. */
    public static function syncProduct(VrkBulkContext $ctx, $product)
    {
        $sum = (int) Db::getInstance()->getValue('SELECT COALESCE(SUM(`quantity`), 0) FROM `' . _DB_PREFIX_ . 'stock_available`
            WHERE `id_product` = ' . (int) $product . ' AND `id_product_attribute` <> 0'
            . StockAvailable::addSqlShopRestriction(null, null), false);
        $own = self::row($ctx, $product, 0);
        if ($own === null || (int) $own['quantity'] !== $sum) {
            // no movement of its own: the combinations' rows carry them, as StockAvailable::postSave does
            self::set($ctx, $product, 0, $sum, $own, false);
        }
    }

    /** The movement a hand edit makes (the back office's "employee edition" reasons). */
    private static function movement(VrkBulkContext $ctx, $stockId, $delta)
    {
        Db::getInstance()->insert('stock_mvt', self::movementRow($stockId, $delta));
    }

    /** The stock_mvt row of a hand edit of that stock row. */
    public static function movementRow($stockId, $delta)
    {
        $employee = Context::getContext()->employee;

        return [
            'id_stock' => (int) $stockId,
            'id_stock_mvt_reason' => (int) Configuration::get($delta > 0 ? 'PS_STOCK_MVT_INC_EMPLOYEE_EDITION' : 'PS_STOCK_MVT_DEC_EMPLOYEE_EDITION'),
            'id_employee' => $employee && $employee->id ? (int) $employee->id : 0,
            'employee_lastname' => $employee && $employee->id ? pSQL($employee->lastname) : '',
            'employee_firstname' => $employee && $employee->id ? pSQL($employee->firstname) : 'vrkbridge',
            'physical_quantity' => abs($delta),
            'date_add' => date('Y-m-d H:i:s'),
            'sign' => $delta > 0 ? 1 : -1,
            'price_te' => 0,
            'last_wa' => 0,
            'current_wa' => 0,
        ];
    }
}
