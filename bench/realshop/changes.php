<?php
/**
 * Changes products through PrestaShop's own classes, as the back office or another module
 * would, so that the companion module's change feed records them the way a shop's day does:
 *   php changes.php WWW FIRST COUNT STEP   (as www-data)
 * From product FIRST, every STEP-th product id, COUNT products: one in two gets a new price
 * (Product::update), the other a new quantity (StockAvailable::setQuantity). Prints one JSON
 * line: the changes made and the time they took.
 */
if ($argc < 5) {
    fwrite(STDERR, "usage: php changes.php WWW FIRST COUNT STEP\n");
    exit(2);
}
$www = rtrim($argv[1], '/');
$first = (int) $argv[2];
$count = (int) $argv[3];
$step = max(1, (int) $argv[4]);
define('_PS_ADMIN_DIR_', $www . '/admin-kvr');
require $www . '/config/config.inc.php';
$context = Context::getContext();
$context->employee = new Employee(1);
$context->currency = $context->currency ?: Currency::getDefaultCurrency();
$start = microtime(true);
$made = 0;
$failed = 0;
for ($k = 0; $k < $count; ++$k) {
    $id = $first + $k * $step;
    if ($k % 2 === 0) {
        $p = new Product($id);
        if (!Validate::isLoadedObject($p)) {
            ++$failed;
            continue;
        }
        $p->price = round((float) $p->price + 0.01, 6);
        $p->update() ? ++$made : ++$failed;
    } else {
        StockAvailable::setQuantity($id, 0, 1 + ($id + $k) % 200);
        ++$made;
    }
    // The object cache would hold every product read.
    if ($k % 200 === 199) {
        Cache::clean('*');
    }
}
echo json_encode(['made' => $made, 'failed' => $failed, 'ms' => round((microtime(true) - $start) * 1000)]), "\n";
