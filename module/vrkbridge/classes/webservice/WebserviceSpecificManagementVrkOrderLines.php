<?php
/** vrk_order_lines?ids=…: the lines of these orders, each with its article's stock as it stands now. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkOrderLines extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $ids = $query->ids('ids');

        return '{"items":[' . implode(',', array_map('VrkBridgeJson::encode', self::lines($ids))) . ']}';
    }

    /** The lines of these orders, in the order of the ids, then of the lines. */
    public static function lines(array $orderIds)
    {
        if (!$orderIds) {
            return [];
        }
        $p = _DB_PREFIX_;
        $by = [];
        VrkBridgeShop::each('SELECT od.id_order, od.product_id, od.product_attribute_id, od.product_name, od.product_reference,
                od.product_ean13, od.product_quantity, od.unit_price_tax_incl, IFNULL(sa.location, \'\') AS location,
                IFNULL(sa.quantity, 0) AS stock,
                IFNULL((SELECT pai.id_image FROM ' . $p . 'product_attribute_image pai
                    WHERE pai.id_product_attribute = od.product_attribute_id AND od.product_attribute_id > 0
                    ORDER BY pai.id_image LIMIT 1), IFNULL(ims.id_image, 0)) AS image
            FROM ' . $p . 'order_detail od
            INNER JOIN ' . $p . 'orders o ON o.id_order = od.id_order AND o.id_shop = ' . VrkBridgeShop::id() . '
            LEFT JOIN ' . $p . 'stock_available sa ON sa.id_product = od.product_id
                AND sa.id_product_attribute = od.product_attribute_id AND ' . VrkBridgeShop::stockCondition('sa') . '
            LEFT JOIN ' . $p . 'image_shop ims ON ims.id_product = od.product_id AND ims.id_shop = o.id_shop AND ims.cover = 1
            WHERE od.id_order IN (' . VrkBridgeShop::inList($orderIds) . ') ORDER BY od.id_order, od.id_order_detail',
            function ($r) use (&$by) {
                $by[(int) $r['id_order']][] = [
                    'orderId' => (int) $r['id_order'], 'productId' => (int) $r['product_id'],
                    'attributeId' => (int) $r['product_attribute_id'], 'name' => (string) $r['product_name'],
                    'reference' => (string) $r['product_reference'], 'ean13' => (string) $r['product_ean13'],
                    'quantity' => (int) $r['product_quantity'], 'unitPrice' => VrkBridgeJson::money($r['unit_price_tax_incl']),
                    'location' => (string) $r['location'], 'stock' => (int) $r['stock'], 'imageId' => (int) $r['image'],
                ];
            });
        $out = [];
        foreach ($orderIds as $id) {
            if (isset($by[$id])) {
                foreach ($by[$id] as $line) {
                    $out[] = $line;
                }
                unset($by[$id]);
            }
        }

        return $out;
    }
}
