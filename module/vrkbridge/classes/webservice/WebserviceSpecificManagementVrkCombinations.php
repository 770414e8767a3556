<?php
/** vrk_combinations?products=…: the attribute groups, these products' combinations and their images. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkCombinations extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $ids = $query->ids('products');
        $p = _DB_PREFIX_;
        $shop = VrkBridgeShop::id();
        $in = VrkBridgeShop::inList($ids);
        $combos = [];
        $attrs = [];
        $images = [];
        if ($ids) {
            VrkBridgeShop::each('SELECT pac.id_product_attribute, pac.id_attribute FROM ' . $p . 'product_attribute_combination pac
                INNER JOIN ' . $p . 'product_attribute pa ON pa.id_product_attribute = pac.id_product_attribute
                WHERE pa.id_product IN (' . $in . ') ORDER BY pac.id_product_attribute, pac.id_attribute',
                function ($r) use (&$attrs) {
                    $attrs[(int) $r['id_product_attribute']][] = (int) $r['id_attribute'];
                });
            $comboImages = [];
            VrkBridgeShop::each('SELECT pai.id_product_attribute, pai.id_image FROM ' . $p . 'product_attribute_image pai
                INNER JOIN ' . $p . 'product_attribute pa ON pa.id_product_attribute = pai.id_product_attribute
                WHERE pa.id_product IN (' . $in . ') AND pai.id_image > 0 ORDER BY pai.id_product_attribute, pai.id_image',
                function ($r) use (&$comboImages) {
                    $comboImages[(int) $r['id_product_attribute']][] = (int) $r['id_image'];
                });
            VrkBridgeShop::each('SELECT pa.id_product_attribute, pa.id_product, pa.reference, pa.ean13, pas.price,
                    IFNULL(sa.quantity, 0) AS quantity, pas.default_on
                FROM ' . $p . 'product_attribute pa
                INNER JOIN ' . $p . 'product_attribute_shop pas ON pas.id_product_attribute = pa.id_product_attribute AND pas.id_shop = ' . $shop . '
                LEFT JOIN ' . $p . 'stock_available sa ON sa.id_product = pa.id_product AND sa.id_product_attribute = pa.id_product_attribute
                    AND ' . VrkBridgeShop::stockCondition('sa') . '
                WHERE pa.id_product IN (' . $in . ') ORDER BY pa.id_product, pa.id_product_attribute',
                function ($r) use (&$combos, $attrs, $comboImages) {
                    $id = (int) $r['id_product_attribute'];
                    $combos[(int) $r['id_product']][] = [
                        'id' => $id, 'productId' => (int) $r['id_product'], 'reference' => (string) $r['reference'],
                        'ean13' => (string) $r['ean13'], 'priceImpact' => VrkBridgeJson::money($r['price']),
                        'quantity' => (int) $r['quantity'], 'default' => (bool) $r['default_on'],
                        'attributeIds' => isset($attrs[$id]) ? $attrs[$id] : [],
                        'imageIds' => isset($comboImages[$id]) ? $comboImages[$id] : [],
                    ];
                });
            VrkBridgeShop::each('SELECT i.id_image, i.id_product, i.position, ims.cover FROM ' . $p . 'image i
                INNER JOIN ' . $p . 'image_shop ims ON ims.id_image = i.id_image AND ims.id_shop = ' . $shop . '
                WHERE i.id_product IN (' . $in . ') ORDER BY i.id_product, i.position, i.id_image',
                function ($r) use (&$images) {
                    $images[(int) $r['id_product']][] = ['id' => (int) $r['id_image'], 'productId' => (int) $r['id_product'],
                        'position' => (int) $r['position'], 'cover' => (bool) $r['cover']];
                });
        }
        $outCombos = [];
        $outImages = [];
        foreach (array_unique($ids) as $id) {
            foreach (isset($combos[$id]) ? $combos[$id] : [] as $c) {
                $outCombos[] = $c;
            }
            foreach (isset($images[$id]) ? $images[$id] : [] as $i) {
                $outImages[] = $i;
            }
        }

        return VrkBridgeJson::encode(['groups' => self::groups(), 'combinations' => $outCombos, 'images' => $outImages]);
    }

    /** Every attribute group with its values, in the shop's language. */
    private static function groups()
    {
        $p = _DB_PREFIX_;
        $lang = VrkBridgeShop::langId();
        $shop = VrkBridgeShop::id();
        $groups = [];
        VrkBridgeShop::each('SELECT g.id_attribute_group, gl.name, g.is_color_group FROM ' . $p . 'attribute_group g
            INNER JOIN ' . $p . 'attribute_group_shop gs ON gs.id_attribute_group = g.id_attribute_group AND gs.id_shop = ' . $shop . '
            LEFT JOIN ' . $p . 'attribute_group_lang gl ON gl.id_attribute_group = g.id_attribute_group AND gl.id_lang = ' . $lang . '
            ORDER BY g.position, g.id_attribute_group', function ($r) use (&$groups) {
                $groups[(int) $r['id_attribute_group']] = ['id' => (int) $r['id_attribute_group'], 'name' => (string) $r['name'],
                    'isColor' => (bool) $r['is_color_group'], 'values' => []];
            });
        VrkBridgeShop::each('SELECT a.id_attribute, a.id_attribute_group, al.name, a.color FROM ' . $p . 'attribute a
            INNER JOIN ' . $p . 'attribute_shop ash ON ash.id_attribute = a.id_attribute AND ash.id_shop = ' . $shop . '
            LEFT JOIN ' . $p . 'attribute_lang al ON al.id_attribute = a.id_attribute AND al.id_lang = ' . $lang . '
            ORDER BY a.id_attribute_group, a.position, a.id_attribute', function ($r) use (&$groups) {
                $g = (int) $r['id_attribute_group'];
                if (isset($groups[$g])) {
                    $groups[$g]['values'][] = ['id' => (int) $r['id_attribute'], 'name' => (string) $r['name'], 'color' => (string) $r['color']];
                }
            });

        return array_values($groups);
    }
}
