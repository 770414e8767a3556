<?php
/**
 * Stock of products and combinations through stock_available, with the movement PrestaShop
 * records for a hand edit.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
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
                VrkBulkDbError::raise();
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
