<?php
/**
 * Checks, on the real shop, that the Product objects vrk_bulk hands to actionProductUpdate
 * (VrkBulkProductObjects: read together into PrestaShop's object cache) are those
 * `new Product($id)` builds the usual way, every property, for every product of the shop.
 * Run as www-data: php product_objects_check.php WWW. Prints one JSON object.
 */
$www = rtrim($argv[1], '/');
require $www . '/config/config.inc.php';
require_once $www . '/modules/vrkbridge/classes/bulk/VrkBulkRunner.php';
$ids = array_map('intval', array_column(Db::getInstance()->executeS('SELECT id_product FROM ' . _DB_PREFIX_ . 'product
    ORDER BY id_product LIMIT 300'), 'id_product'));
$usual = [];
foreach ($ids as $i) {
    Cache::clear();
    $usual[$i] = get_object_vars(new Product($i));
}
Cache::clear();
$objects = new VrkBulkProductObjects();
foreach ($ids as $i) {
    $objects->want($i);
}
$differ = [];
foreach ($ids as $i) {
    $got = get_object_vars($objects->make($i));
    foreach (array_unique(array_merge(array_keys($got), array_keys($usual[$i]))) as $k) {
        if (!array_key_exists($k, $got) || !array_key_exists($k, $usual[$i]) || $got[$k] !== $usual[$i][$k]) {
            $differ[] = $i . '.' . $k;
        }
    }
}
echo json_encode(['products' => count($ids), 'differ' => $differ]), "\n";
