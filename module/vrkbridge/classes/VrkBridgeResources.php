<?php
/**
 * The module's resources: name, method, description, Admin API route. Each is served by the class
 * WebserviceSpecificManagement{CamelName} in classes/webservice/, for the Webservice
 * (PrestaShop 1.7+), the front controller (1.5, 1.6) and PrestaShop 9's Admin API alike.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBridgeResources
{
    /**
     * resource => [method, description, Admin API route (/admin-api/vrk/…), answered inside
     * {"data": …} on the Admin API]. The Webservice's list, the front controller and the Admin
     * API's routes are all made from it (the Admin API's declaration, VrkRoute, is tied to it by a
     * test).
     */
    const RESOURCES = [
        'vrk_meta' => ['GET', 'vrkbridge : version, capacités, compteurs', 'meta', false],
        'vrk_products' => ['GET', 'vrkbridge : produits par pages', 'products', false],
        'vrk_combinations' => ['GET', 'vrkbridge : déclinaisons', 'combinations', false],
        'vrk_categories' => ['GET', 'vrkbridge : catégories', 'categories', false],
        'vrk_manufacturers' => ['GET', 'vrkbridge : marques', 'manufacturers', false],
        'vrk_promos' => ['GET', 'vrkbridge : prix spécifiques', 'promos', false],
        'vrk_cart_rules' => ['GET', 'vrkbridge : règles de panier', 'cart-rules', true],
        'vrk_texts' => ['GET', 'vrkbridge : textes par langue', 'texts', true],
        'vrk_orders' => ['GET', 'vrkbridge : commandes', 'orders', false],
        'vrk_order' => ['GET', 'vrkbridge : détail d\'une commande', 'order', true],
        'vrk_order_lines' => ['GET', 'vrkbridge : lignes de commande', 'order-lines', false],
        'vrk_order_pdf' => ['GET', 'vrkbridge : documents PDF', 'order-pdf', false],
        'vrk_customers' => ['GET', 'vrkbridge : clients', 'customers', true],
        'vrk_customer' => ['GET', 'vrkbridge : détail d\'un client', 'customer', true],
        'vrk_accounting' => ['GET', 'vrkbridge : pièces comptables', 'accounting', true],
        'vrk_changes' => ['GET', 'vrkbridge : journal des changements', 'changes', false],
        'vrk_bulk' => ['POST', 'vrkbridge : écritures groupées', 'bulk', false],
    ];

    /** WebserviceSpecificManagementVrkOrderLines for vrk_order_lines (PrestaShop's own naming rule). */
    public static function className($resource)
    {
        return 'WebserviceSpecificManagement' . str_replace(' ', '', ucwords(str_replace('_', ' ', $resource)));
    }

    public static function classFile($resource)
    {
        return __DIR__ . '/webservice/' . self::className($resource) . '.php';
    }

    /** Loads the classes of every resource whose file is there. */
    public static function load()
    {
        require_once __DIR__ . '/VrkBridgeVersion.php';
        require_once __DIR__ . '/VrkBridgeBadQuery.php';
        require_once __DIR__ . '/VrkBridgeRefusal.php';
        require_once __DIR__ . '/VrkBridgeQuery.php';
        require_once __DIR__ . '/VrkBridgeJson.php';
        require_once __DIR__ . '/VrkBridgeNotApplied.php';
        require_once __DIR__ . '/VrkBridgeAnswer.php';
        require_once __DIR__ . '/VrkBridgeBody.php';
        require_once __DIR__ . '/VrkBridgeShop.php';
        require_once __DIR__ . '/VrkBridgeLimits.php';
        require_once __DIR__ . '/VrkBridgeStream.php';
        require_once __DIR__ . '/VrkBridgeChanges.php';
        require_once __DIR__ . '/VrkBridgeSales.php';
        require_once __DIR__ . '/VrkBridgeDocuments.php';
        require_once __DIR__ . '/webservice/WebserviceSpecificManagementVrkResource.php';
        foreach (array_keys(self::RESOURCES) as $resource) {
            $file = self::classFile($resource);
            if (is_file($file)) {
                require_once $file;
            }
        }
    }

    /** The entries of WebserviceRequest::getResources(): the key page lists them with their method. */
    public static function webserviceResources()
    {
        self::load();
        $all = ['GET', 'PUT', 'POST', 'PATCH', 'DELETE', 'HEAD'];
        $out = [];
        foreach (self::RESOURCES as $resource => $declared) {
            if (!class_exists(self::className($resource), false)) {
                continue;
            }
            $allowed = $declared[0] === 'GET' ? ['GET', 'HEAD'] : [$declared[0]];
            $out[$resource] = [
                'description' => $declared[1],
                'specific_management' => true,
                'forbidden_method' => array_values(array_diff($all, $allowed)),
            ];
        }

        return $out;
    }
}
