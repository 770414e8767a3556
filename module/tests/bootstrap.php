<?php
/**
 * Loads the module's classes outside PrestaShop, with the few platform names they touch at load
 * time or in the logic under test replaced by small recorders.
 */
define('_PS_VERSION_', '8.2.1');
define('_DB_PREFIX_', 'ps_');
define('_PS_USE_SQL_SLAVE_', false);
define('VRKBRIDGE_ROOT', dirname(__DIR__) . '/vrkbridge');

interface WebserviceSpecificManagementInterface
{
}

class Module
{
}

/** Records the statements the change feed runs. */
class Db
{
    public static $executed = [];
    private static $instance;

    public static function getInstance($slave = false)
    {
        return self::$instance ?: self::$instance = new self();
    }

    public function execute($sql)
    {
        self::$executed[] = $sql;

        return true;
    }

    public function Insert_ID()
    {
        return 1;
    }
}

function pSQL($v)
{
    return addslashes((string) $v);
}

foreach (['Product', 'Category', 'Customer', 'Order', 'Combination', 'StockAvailable', 'Image', 'SpecificPrice',
             'Address', 'OrderHistory', 'OrderCarrier', 'OrderDetail', 'OrderInvoice', 'OrderSlip', 'Carrier'] as $class) {
    eval('class ' . $class . ' { public $id; public $id_product; public $id_customer; public $id_order; }');
}
eval('class Pack extends Product {}');

require VRKBRIDGE_ROOT . '/classes/VrkBridgeVersion.php';
require VRKBRIDGE_ROOT . '/classes/VrkBridgeResources.php';
VrkBridgeResources::load();
