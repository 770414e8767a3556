<?php
/** vrk_categories: every category of the shop, parents before children, read row by row. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkCategories extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $p = _DB_PREFIX_;
        $shop = VrkBridgeShop::id();
        $items = [];
        VrkBridgeShop::each('SELECT c.id_category, c.id_parent, cl.name, c.level_depth, cs.position, c.active, c.is_root_category
            FROM ' . $p . 'category c
            INNER JOIN ' . $p . 'category_shop cs ON cs.id_category = c.id_category AND cs.id_shop = ' . $shop . '
            LEFT JOIN ' . $p . 'category_lang cl ON cl.id_category = c.id_category AND cl.id_shop = ' . $shop . '
                AND cl.id_lang = ' . VrkBridgeShop::langId() . '
            ORDER BY c.level_depth, c.id_parent, cs.position, c.id_category',
            function ($r) use (&$items) {
                $items[] = VrkBridgeJson::encode([
                    'id' => (int) $r['id_category'], 'parentId' => (int) $r['id_parent'], 'name' => (string) $r['name'],
                    'depth' => (int) $r['level_depth'], 'position' => (int) $r['position'], 'active' => (bool) $r['active'],
                    'isRoot' => (int) $r['id_parent'] === 0 || (bool) $r['is_root_category'],
                ]);
            });

        return '{"items":[' . implode(',', $items) . ']}';
    }
}
