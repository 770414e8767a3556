<?php
/** vrk_manufacturers: the brands, {id, name}. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkManufacturers extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $items = [];
        VrkBridgeShop::each('SELECT m.id_manufacturer, m.name FROM ' . _DB_PREFIX_ . 'manufacturer m
            INNER JOIN ' . _DB_PREFIX_ . 'manufacturer_shop ms ON ms.id_manufacturer = m.id_manufacturer AND ms.id_shop = ' . VrkBridgeShop::id() . '
            ORDER BY m.id_manufacturer', function ($r) use (&$items) {
                $items[] = ['id' => (int) $r['id_manufacturer'], 'name' => (string) $r['name']];
            });

        return VrkBridgeJson::encode(['items' => $items]);
    }
}
