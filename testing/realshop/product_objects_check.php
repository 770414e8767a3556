<?php
/**
 * Checks, on the real shop, that the Product objects vrk_bulk hands to actionProductUpdate
 * and the ones its actionUpdateQuantity listeners build (VrkBulkProductObjects: read together
 * into PrestaShop's object cache) are those `new Product($id)` and
 * `new Product($id, false, $lang, $shop)` build the usual way, every property, for the shop's
 * first products; and that they were built from that cache.
 * Run as www-data: php product_objects_check.php WWW. Prints one JSON object.
 */
$www = rtrim($argv[1], '/');
require $www . '/config/config.inc.php';
require_once $www . '/modules/vrkbridge/classes/bulk/VrkBulkRunner.php';
$ids = array_map('intval', array_column(Db::getInstance()->executeS('SELECT id_product FROM ' . _DB_PREFIX_ . 'product
    ORDER BY id_product LIMIT 300'), 'id_product'));
$lang = VrkBulkProductObjects::contextLang();
$shop = (int) Context::getContext()->shop->id;
$differ = [];
$uncached = [];
// [language of the cache key, how a caller builds the product]
$kinds = [
    [0, function ($i) {
        return new Product($i);
    }],
    [$lang, function ($i) use ($lang, $shop) {
        return new Product($i, false, $lang, $shop);
    }],
];
foreach ($kinds as $kind) {
    list($l, $build) = $kind;
    $usual = [];
    foreach ($ids as $i) {
        Cache::clear();
        $usual[$i] = get_object_vars($build($i));
    }
    Cache::clear();
    $objects = new VrkBulkProductObjects();
    foreach ($ids as $i) {
        $objects->want($i);
    }
    foreach ($ids as $i) {
        $objects->prime($i, $l);
        if (!Cache::isStored('objectmodel_Product_' . $i . '_' . $shop . '_' . $l)) {
            $uncached[] = $l . ':' . $i;
        }
        $got = get_object_vars($l ? $build($i) : $objects->make($i));
        foreach (array_unique(array_merge(array_keys($got), array_keys($usual[$i]))) as $k) {
            if (!array_key_exists($k, $got) || !array_key_exists($k, $usual[$i]) || $got[$k] !== $usual[$i][$k]) {
                $differ[] = $l . ':' . $i . '.' . $k;
            }
        }
    }
}
echo json_encode(['products' => count($ids), 'lang' => $lang, 'differ' => $differ, 'uncached' => $uncached]), "\n";
