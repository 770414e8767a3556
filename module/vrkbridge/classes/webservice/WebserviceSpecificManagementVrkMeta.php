<?php
/** vrk_meta: what the module is and serves, the shop's counts and the change feed's head. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkMeta extends WebserviceSpecificManagementVrkResource
{
    /** What the reads of this version serve; the program hides what is not named. */
    const READ_CAPABILITIES = ['pages.before', 'sales.changes', 'combinations', 'promos', 'promos.dates', 'texts',
        'orders', 'customers', 'accounting', 'categories.more', 'answers.complete', 'documents.parts'];

    public static function capabilities()
    {
        $out = self::READ_CAPABILITIES;
        // the writes name theirs once their resource is there
        if (class_exists('WebserviceSpecificManagementVrkBulk', false)
            && defined('WebserviceSpecificManagementVrkBulk::CAPABILITIES')) {
            $out = array_merge($out, WebserviceSpecificManagementVrkBulk::CAPABILITIES);
        }

        return $out;
    }

    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $db = Db::getInstance(_PS_USE_SQL_SLAVE_);
        $shop = VrkBridgeShop::id();
        $p = _DB_PREFIX_;
        $products = $db->getRow('SELECT COUNT(*) n, IFNULL(MAX(id_product), 0) m FROM ' . $p . 'product_shop WHERE id_shop = ' . $shop);
        $orders = $db->getRow('SELECT COUNT(*) n, IFNULL(MAX(id_order), 0) m FROM ' . $p . 'orders WHERE id_shop = ' . $shop);
        $customers = $db->getRow('SELECT COUNT(*) n, IFNULL(MAX(id_customer), 0) m FROM ' . $p . 'customer
            WHERE deleted = 0 AND id_shop = ' . $shop);
        $categories = (int) $db->getValue('SELECT COUNT(*) FROM ' . $p . 'category_shop WHERE id_shop = ' . $shop);

        return VrkBridgeJson::encode([
            'moduleVersion' => VrkBridgeVersion::MODULE,
            'apiVersion' => VrkBridgeVersion::API,
            'psVersion' => _PS_VERSION_,
            'phpVersion' => PHP_VERSION,
            'shopIds' => [$shop],
            'capabilities' => self::capabilities(),
            'counts' => ['product' => (int) $products['n'], 'order' => (int) $orders['n'],
                'customer' => (int) $customers['n'], 'category' => $categories],
            'changeCursor' => VrkBridgeChanges::head(),
            'thumbnailType' => self::thumbnailType(),
            'maxIds' => ['product' => (int) $products['m'], 'order' => (int) $orders['m'], 'customer' => (int) $customers['m']],
            // what this request got from the host once raised where it may be: the program sizes its requests by it
            'memoryLimit' => VrkBridgeLimits::memoryLimit(),
            'timeLimit' => VrkBridgeLimits::timeLimit(),
            'prices' => self::priceSettings(),
        ]);
    }

    /** What Product::priceCalculation takes from the shop's settings for an unlogged visitor. */
    public static function priceSettings()
    {
        $shop = VrkBridgeShop::id();
        $group = (int) Configuration::get('PS_UNIDENTIFIED_GROUP', null, null, $shop);
        $reduction = $group ? Db::getInstance(_PS_USE_SQL_SLAVE_)->getValue('SELECT reduction FROM ' . _DB_PREFIX_ . 'group
            WHERE id_group = ' . $group) : 0;
        $priorities = (string) Configuration::get('PS_SPECIFIC_PRICE_PRIORITIES', null, null, $shop);

        return [
            'roundMode' => (int) Configuration::get('PS_PRICE_ROUND_MODE', null, null, $shop),
            'useEcotax' => (bool) Configuration::get('PS_USE_ECOTAX', null, null, $shop),
            'ecotaxRate' => VrkBridgeShop::taxRate((int) Configuration::get('PS_ECOTAX_TAX_RULES_GROUP_ID', null, null, $shop)),
            'visitorGroupId' => $group,
            'visitorGroupReduction' => VrkBridgeJson::decimal($reduction === false || $reduction === null ? 0 : $reduction, 2),
            'countryId' => (int) Configuration::get('PS_COUNTRY_DEFAULT', null, null, $shop),
            'currencyId' => (int) Configuration::get('PS_CURRENCY_DEFAULT', null, null, $shop),
            'priorities' => $priorities === '' ? 'id_shop;id_currency;id_country;id_group' : $priorities,
        ];
    }

    /** small_default where the shop has it, else its smallest product image type. */
    private static function thumbnailType()
    {
        $rows = Db::getInstance(_PS_USE_SQL_SLAVE_)->executeS('SELECT name FROM ' . _DB_PREFIX_ . 'image_type
            WHERE products = 1 ORDER BY width, id_image_type');
        $names = array_map(function ($r) { return $r['name']; }, $rows ?: []);
        if (in_array('small_default', $names, true)) {
            return 'small_default';
        }

        return $names ? $names[0] : 'small_default';
    }
}
