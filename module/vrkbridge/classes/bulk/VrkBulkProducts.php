<?php
/**
 * Bulk writes of products: the row's fields handed to what writes each (the product's columns,
 * stock, categories, texts, combinations, specific prices, images, creations), the plain rows'
 * writes gathered; the hooks other modules listen to fired once the batch stands, and the
 * search index refreshed for products whose names or categories changed.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

require_once __DIR__ . '/VrkBulkObjectFields.php';
require_once __DIR__ . '/VrkBulkProductColumns.php';
require_once __DIR__ . '/VrkBulkProductTexts.php';
require_once __DIR__ . '/VrkBulkProductCategories.php';
require_once __DIR__ . '/VrkBulkStock.php';
require_once __DIR__ . '/VrkBulkCombinations.php';
require_once __DIR__ . '/VrkBulkSpecificPrices.php';
require_once __DIR__ . '/VrkBulkProductObjects.php';

class VrkBulkProducts extends VrkBulkEntity
{
    const SPECIAL = ['combinations', 'specificPrice', 'images'];

    private $stock = [];
    private $combos = [];
    /** @var VrkBulkProductCategories */
    private $cats;
    /** @var VrkBulkProductTexts */
    private $texts;
    /** @var VrkBulkProductObjects the objects the hooks hand over, loaded together */
    private $objects;

    public function __construct(VrkBulkContext $ctx)
    {
        parent::__construct($ctx);
        $this->objects = new VrkBulkProductObjects();
        $this->cats = new VrkBulkProductCategories();
        $this->texts = new VrkBulkProductTexts($ctx);
    }

    public function lock(array $ids)
    {
        sort($ids);
        $shop = (int) $this->ctx->shopId;
        foreach (self::rows('SELECT p.`id_product`, ' . VrkBulkProductColumns::selectList() . '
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

    public function begin($id)
    {
        parent::begin($id);
        $this->savedMore = [$this->stock, $this->cats->save(), $this->texts->save(), $this->combos];
        $this->rowPending = self::NOTHING;
    }

    public function rollback()
    {
        parent::rollback();
        list($this->stock, $cats, $texts, $this->combos) = $this->savedMore;
        $this->cats->restore($cats);
        $this->texts->restore($texts);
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
            } elseif ($k === 'defaultCategory' || !array_key_exists($k, VrkBulkProductColumns::COLUMNS)) {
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
            self::exec('UPDATE ' . self::t('stock_available') . ' sa JOIN ' . VrkBulkProductColumns::derived($rows) . ' x ON x.`id` = sa.`id_stock_available`
                SET sa.`quantity` = x.`v0`, sa.`physical_quantity` = x.`v0` + sa.`reserved_quantity`');
        }
        if ($p['mvt'] && !Db::getInstance()->insert('stock_mvt', $p['mvt'])) {
            VrkBulkDbError::raise();
        }
        if ($p['cols']) {
            VrkBulkProductColumns::writeMany($this->ctx, $p['cols']);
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
        foreach (VrkBulkProductColumns::COLUMNS as $name => $c) {
            $col = $c[1];
            $f[$name] = [$c[0], function () use (&$s, $col, $c) {
                return VrkBulkProductColumns::stored($c[0], $col, $s[$col]);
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
            return $this->cats->of($id);
        }, function ($v) use ($id) {
            $this->putCategories($id, $v);
        }];
        $f['name'] = ['text', function () use ($id) {
            return $this->texts->name($id);
        }, function ($v) use ($id) {
            $this->putTexts($id, [(string) $this->ctx->langId => ['name' => $v]]);
        }];
        $f['texts'] = ['json', function () use ($id) {
            return $this->texts->all($id);
        }, function ($v) use ($id) {
            $this->putTexts($id, $v);
        }];
        // categories before the default category, which joins them
        $d = $f['defaultCategory'];
        unset($f['defaultCategory']);
        $f['defaultCategory'] = $d;

        return $f;
    }

    private function put($id, $name, $col, $v)
    {
        list($kept, $sql) = VrkBulkProductColumns::value($name, $v);
        if ($name === 'defaultCategory') {
            // the default category is one of the product's categories, as the back office keeps it
            $cats = $this->cats->of($id);
            if (!in_array($v, $cats, true)) {
                $cats[] = $v;
                $this->writeCategories($id, $cats);
            }
        }
        $this->state[$id][$col] = $kept;
        $this->cols[$col] = $sql;
    }

    /** product and product_shop together, with their date of change (a plain row leaves them for flush). */
    private function writeColumns($id)
    {
        if ($this->plainRow) {
            $this->rowPending['cols'][$id] = $this->cols;
        } else {
            VrkBulkProductColumns::writeMany($this->ctx, [$id => $this->cols]);
        }
        if (isset($this->cols['price']) || isset($this->cols['id_tax_rules_group']) || isset($this->cols['ecotax'])) {
            $this->ctx->after('priceCache', function () {
                Product::flushPriceCache();
            });
        }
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
        // the stock row keeps quantity + reserved in an INT column too
        $reserved = isset($this->stock[$id]) ? (int) $this->stock[$id]['reserved_quantity'] : 0;
        VrkBulkObjectFields::int($q, 'quantity', VrkBulkObjectFields::INT_MIN, VrkBulkObjectFields::INT_MAX - max(0, $reserved));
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

    private function putCategories($id, array $ids)
    {
        $ids = VrkBulkProductCategories::checked($ids);
        $this->writeCategories($id, $ids);
        $default = (int) $this->state[$id]['id_category_default'];
        if (!in_array($default, $ids, true)) {
            // the default category stays one of the product's categories, as the back office keeps it
            $this->cols['id_category_default'] = (string) $ids[0];
            $this->state[$id]['id_category_default'] = (string) $ids[0];
        }
    }

    private function writeCategories($id, array $ids)
    {
        if ($this->cats->write($id, $ids)) {
            $this->reindex($id);
        }
    }

    private function putTexts($id, $v)
    {
        $this->texts->put($id, $v);
        $this->reindex($id);
    }

    /** The product leaves the search index until the batch stands, then is indexed again. */
    private function reindex($id)
    {
        $this->cols['indexed'] = '0';
        $this->ctx->after('search:' . $id, function () use ($id) {
            Search::indexation(false, $id);
        });
    }
}
