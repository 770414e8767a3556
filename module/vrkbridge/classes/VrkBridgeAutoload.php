<?php
/**
 * The module's own class loader. PrestaShop 9's Admin API kernel never includes vrkbridge.php and
 * PrestaShop's autoloader does not cover a module's classes/, but every kernel includes an
 * installed module's vendor/autoload.php, which registers this loader: src/ by its namespace,
 * classes/ by the map below (a file may hold several classes).
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBridgeAutoload
{
    const SRC_PREFIX = 'PrestaShop\\Module\\Vrkbridge\\';

    /** class => file, relative to the module's folder; every class of classes/ */
    const CLASSES = [
        'VrkBridgeAutoload' => 'classes/VrkBridgeAutoload.php',
        'VrkBridgeBadQuery' => 'classes/VrkBridgeQuery.php',
        'VrkBridgeChanges' => 'classes/VrkBridgeChanges.php',
        'VrkBridgeDocuments' => 'classes/VrkBridgeDocuments.php',
        'VrkBridgeInstaller' => 'classes/VrkBridgeInstaller.php',
        'VrkBridgeJson' => 'classes/VrkBridgeJson.php',
        'VrkBridgeLocks' => 'classes/bulk/VrkBridgeLocks.php',
        'VrkBridgeQuery' => 'classes/VrkBridgeQuery.php',
        'VrkBridgeRefusal' => 'classes/VrkBridgeQuery.php',
        'VrkBridgeResources' => 'classes/VrkBridgeResources.php',
        'VrkBridgeSales' => 'classes/VrkBridgeSales.php',
        'VrkBridgeShop' => 'classes/VrkBridgeShop.php',
        'VrkBridgeVersion' => 'classes/VrkBridgeVersion.php',
        'VrkBulkBadValue' => 'classes/bulk/VrkBulkValue.php',
        'VrkBulkCartRules' => 'classes/bulk/VrkBulkCartRules.php',
        'VrkBulkCategories' => 'classes/bulk/VrkBulkCategories.php',
        'VrkBulkCombinations' => 'classes/bulk/VrkBulkCombinations.php',
        'VrkBulkConflict' => 'classes/bulk/VrkBulkValue.php',
        'VrkBulkContext' => 'classes/bulk/VrkBulkSupport.php',
        'VrkBulkCustomers' => 'classes/bulk/VrkBulkCustomers.php',
        'VrkBulkEntity' => 'classes/bulk/VrkBulkSupport.php',
        'VrkBulkGroups' => 'classes/bulk/VrkBulkCustomers.php',
        'VrkBulkOrders' => 'classes/bulk/VrkBulkOrders.php',
        'VrkBulkProductCreate' => 'classes/bulk/VrkBulkProductCreate.php',
        'VrkBulkProductImages' => 'classes/bulk/VrkBulkProductImages.php',
        'VrkBulkProductObjects' => 'classes/bulk/VrkBulkProductObjects.php',
        'VrkBulkProducts' => 'classes/bulk/VrkBulkProducts.php',
        'VrkBulkRefused' => 'classes/bulk/VrkBulkRunner.php',
        'VrkBulkRowError' => 'classes/bulk/VrkBulkValue.php',
        'VrkBulkRunner' => 'classes/bulk/VrkBulkRunner.php',
        'VrkBulkSpecificPrices' => 'classes/bulk/VrkBulkSpecificPrices.php',
        'VrkBulkStock' => 'classes/bulk/VrkBulkProducts.php',
        'VrkBulkValue' => 'classes/bulk/VrkBulkValue.php',
        'WebserviceSpecificManagementVrkAccounting' => 'classes/webservice/WebserviceSpecificManagementVrkAccounting.php',
        'WebserviceSpecificManagementVrkBulk' => 'classes/webservice/WebserviceSpecificManagementVrkBulk.php',
        'WebserviceSpecificManagementVrkCartRules' => 'classes/webservice/WebserviceSpecificManagementVrkCartRules.php',
        'WebserviceSpecificManagementVrkCategories' => 'classes/webservice/WebserviceSpecificManagementVrkCategories.php',
        'WebserviceSpecificManagementVrkChanges' => 'classes/webservice/WebserviceSpecificManagementVrkChanges.php',
        'WebserviceSpecificManagementVrkCombinations' => 'classes/webservice/WebserviceSpecificManagementVrkCombinations.php',
        'WebserviceSpecificManagementVrkCustomer' => 'classes/webservice/WebserviceSpecificManagementVrkCustomer.php',
        'WebserviceSpecificManagementVrkCustomers' => 'classes/webservice/WebserviceSpecificManagementVrkCustomers.php',
        'WebserviceSpecificManagementVrkManufacturers' => 'classes/webservice/WebserviceSpecificManagementVrkManufacturers.php',
        'WebserviceSpecificManagementVrkMeta' => 'classes/webservice/WebserviceSpecificManagementVrkMeta.php',
        'WebserviceSpecificManagementVrkOrder' => 'classes/webservice/WebserviceSpecificManagementVrkOrder.php',
        'WebserviceSpecificManagementVrkOrderLines' => 'classes/webservice/WebserviceSpecificManagementVrkOrderLines.php',
        'WebserviceSpecificManagementVrkOrderPdf' => 'classes/webservice/WebserviceSpecificManagementVrkOrderPdf.php',
        'WebserviceSpecificManagementVrkOrders' => 'classes/webservice/WebserviceSpecificManagementVrkOrders.php',
        'WebserviceSpecificManagementVrkProducts' => 'classes/webservice/WebserviceSpecificManagementVrkProducts.php',
        'WebserviceSpecificManagementVrkPromos' => 'classes/webservice/WebserviceSpecificManagementVrkPromos.php',
        'WebserviceSpecificManagementVrkResource' => 'classes/webservice/WebserviceSpecificManagementVrkResource.php',
        'WebserviceSpecificManagementVrkTexts' => 'classes/webservice/WebserviceSpecificManagementVrkTexts.php',
    ];

    private static $registered = false;

    public static function register()
    {
        if (!self::$registered) {
            spl_autoload_register([__CLASS__, 'load']);
            self::$registered = true;
        }
    }

    /** The file that declares a class of the module, or null for any other class. */
    public static function fileOf($class)
    {
        $class = ltrim($class, '\\');
        $map = self::CLASSES;
        if (isset($map[$class])) {
            return dirname(__DIR__) . '/' . $map[$class];
        }
        if (strncmp($class, self::SRC_PREFIX, strlen(self::SRC_PREFIX)) === 0) {
            return dirname(__DIR__) . '/src/' . str_replace('\\', '/', substr($class, strlen(self::SRC_PREFIX))) . '.php';
        }

        return null;
    }

    public static function load($class)
    {
        $file = self::fileOf($class);
        if ($file !== null && is_file($file)) {
            require_once $file;
        }
    }

    /**
     * The classes the module needs that do not load through this loader (for install()): those of
     * classes/, and on PrestaShop 9 the Admin API's (the only shop that loads src/).
     *
     * @return string[]
     */
    public static function missing($withAdminApi)
    {
        $classes = array_keys(self::CLASSES);
        if ($withAdminApi) {
            $classes[] = self::SRC_PREFIX . 'Admin\\VrkAdminApi';
            $classes[] = self::SRC_PREFIX . 'ApiPlatform\\VrkResponse';
            $classes[] = self::SRC_PREFIX . 'ApiPlatform\\VrkProvider';
            $classes[] = self::SRC_PREFIX . 'ApiPlatform\\VrkProcessor';
            $classes[] = self::SRC_PREFIX . 'ApiPlatform\\Resources\\VrkRoute';
        }
        $missing = [];
        foreach ($classes as $class) {
            if (class_exists($class, false) || interface_exists($class, false)) {
                continue;
            }
            $why = '';
            try {
                self::load($class);
            } catch (Exception $e) {
                $why = ' (' . $e->getMessage() . ')';
            } catch (Throwable $e) {
                // a parent or interface of the platform missing
                $why = ' (' . $e->getMessage() . ')';
            }
            if (!class_exists($class, false) && !interface_exists($class, false)) {
                $missing[] = $class . $why;
            }
        }

        return $missing;
    }
}
