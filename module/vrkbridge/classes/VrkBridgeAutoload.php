<?php
/**
 * The module's own class loader. PrestaShop 9's Admin API kernel never includes vrkbridge.php and
 * PrestaShop's autoloader does not cover a module's classes/, but every kernel includes an
 * installed module's vendor/autoload.php, which registers this loader: src/ by its namespace,
 * classes/ by the map below (one class per file, named as the file).
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBridgeAutoload
{
    const SRC_PREFIX = 'PrestaShop\\Module\\Vrkbridge\\';

    /** class => file, relative to the module's folder; every class of classes/ */
    const CLASSES = [
        'VrkBridgeAnswer' => 'classes/VrkBridgeAnswer.php',
        'VrkBridgeAutoload' => 'classes/VrkBridgeAutoload.php',
        'VrkBridgeBadQuery' => 'classes/VrkBridgeBadQuery.php',
        'VrkBridgeBody' => 'classes/VrkBridgeBody.php',
        'VrkBridgeChanges' => 'classes/VrkBridgeChanges.php',
        'VrkBridgeDocuments' => 'classes/VrkBridgeDocuments.php',
        'VrkBridgeInstaller' => 'classes/VrkBridgeInstaller.php',
        'VrkBridgeJson' => 'classes/VrkBridgeJson.php',
        'VrkBridgeLimits' => 'classes/VrkBridgeLimits.php',
        'VrkBridgeLocks' => 'classes/bulk/VrkBridgeLocks.php',
        'VrkBridgeNotApplied' => 'classes/VrkBridgeNotApplied.php',
        'VrkBridgeQuery' => 'classes/VrkBridgeQuery.php',
        'VrkBridgeRefusal' => 'classes/VrkBridgeRefusal.php',
        'VrkBridgeResources' => 'classes/VrkBridgeResources.php',
        'VrkBridgeSales' => 'classes/VrkBridgeSales.php',
        'VrkBridgeSettings' => 'classes/VrkBridgeSettings.php',
        'VrkBridgeShop' => 'classes/VrkBridgeShop.php',
        'VrkBridgeStream' => 'classes/VrkBridgeStream.php',
        'VrkBridgeVersion' => 'classes/VrkBridgeVersion.php',
        'VrkBulkBadValue' => 'classes/bulk/VrkBulkBadValue.php',
        'VrkBulkCartRules' => 'classes/bulk/VrkBulkCartRules.php',
        'VrkBulkCategories' => 'classes/bulk/VrkBulkCategories.php',
        'VrkBulkCombinations' => 'classes/bulk/VrkBulkCombinations.php',
        'VrkBulkConflict' => 'classes/bulk/VrkBulkConflict.php',
        'VrkBulkContext' => 'classes/bulk/VrkBulkContext.php',
        'VrkBulkCustomers' => 'classes/bulk/VrkBulkCustomers.php',
        'VrkBulkDbError' => 'classes/bulk/VrkBulkDbError.php',
        'VrkBulkEntity' => 'classes/bulk/VrkBulkEntity.php',
        'VrkBulkGroups' => 'classes/bulk/VrkBulkGroups.php',
        'VrkBulkMedia' => 'classes/bulk/VrkBulkMedia.php',
        'VrkBulkObjectFields' => 'classes/bulk/VrkBulkObjectFields.php',
        'VrkBulkOrders' => 'classes/bulk/VrkBulkOrders.php',
        'VrkBulkProductCategories' => 'classes/bulk/VrkBulkProductCategories.php',
        'VrkBulkProductColumns' => 'classes/bulk/VrkBulkProductColumns.php',
        'VrkBulkProductCreate' => 'classes/bulk/VrkBulkProductCreate.php',
        'VrkBulkProductImages' => 'classes/bulk/VrkBulkProductImages.php',
        'VrkBulkProductObjects' => 'classes/bulk/VrkBulkProductObjects.php',
        'VrkBulkProductTexts' => 'classes/bulk/VrkBulkProductTexts.php',
        'VrkBulkProducts' => 'classes/bulk/VrkBulkProducts.php',
        'VrkBulkRefused' => 'classes/bulk/VrkBulkRefused.php',
        'VrkBulkRowError' => 'classes/bulk/VrkBulkRowError.php',
        'VrkBulkRunner' => 'classes/bulk/VrkBulkRunner.php',
        'VrkBulkSpecificPrices' => 'classes/bulk/VrkBulkSpecificPrices.php',
        'VrkBulkStock' => 'classes/bulk/VrkBulkStock.php',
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

    /** The index.php guards 1.4 shipped where PrestaShop 9's kernels load files; its exit ended every request. */
    const STALE_GUARDS = [
        'src/index.php',
        'src/Admin/index.php',
        'src/ApiPlatform/index.php',
        'src/ApiPlatform/Resources/index.php',
    ];

    private static $registered = false;

    /**
     * Removes those guards where an upgrade left them: a zip unpacked over the module's folder
     * (the back office's upload, a copy by FTP) adds files and deletes none. Runs before
     * PrestaShop 9's class scan, as every kernel includes vendor/autoload.php first.
     */
    public static function removeStaleGuards()
    {
        foreach (self::STALE_GUARDS as $rel) {
            $file = dirname(__DIR__) . '/' . $rel;
            if (is_file($file)) {
                @unlink($file);
            }
        }
    }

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
