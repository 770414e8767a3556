<?php
/** vrk_texts?ids=…: the products' texts in every language of the shop; ?category=N: a category's. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkTexts extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        if ($query->has('category')) {
            return VrkBridgeJson::encode(self::category($query->int('category')));
        }
        $ids = $query->ids('ids');
        $languages = VrkBridgeShop::languages();
        $p = _DB_PREFIX_;
        $shop = VrkBridgeShop::id();
        $by = [];
        if ($ids) {
            VrkBridgeShop::each('SELECT pl.id_product, pl.id_lang, p.reference, IFNULL(m.name, \'\') AS manufacturer,
                    IFNULL(cl.name, \'\') AS category, pl.name, pl.description_short, pl.meta_title, pl.meta_description, pl.link_rewrite
                FROM ' . $p . 'product_lang pl
                INNER JOIN ' . $p . 'product_shop ps ON ps.id_product = pl.id_product AND ps.id_shop = pl.id_shop
                INNER JOIN ' . $p . 'product p ON p.id_product = pl.id_product
                LEFT JOIN ' . $p . 'manufacturer m ON m.id_manufacturer = p.id_manufacturer
                LEFT JOIN ' . $p . 'category_lang cl ON cl.id_category = ps.id_category_default AND cl.id_shop = pl.id_shop AND cl.id_lang = pl.id_lang
                WHERE pl.id_shop = ' . $shop . ' AND pl.id_product IN (' . VrkBridgeShop::inList($ids) . ')',
                function ($r) use (&$by) {
                    $by[(int) $r['id_product']][(int) $r['id_lang']] = [
                        'id' => (int) $r['id_product'], 'langId' => (int) $r['id_lang'], 'reference' => (string) $r['reference'],
                        'manufacturer' => (string) $r['manufacturer'], 'category' => (string) $r['category'],
                        'name' => (string) $r['name'], 'descriptionShort' => (string) $r['description_short'],
                        'metaTitle' => (string) $r['meta_title'], 'metaDescription' => (string) $r['meta_description'],
                        'linkRewrite' => (string) $r['link_rewrite'],
                    ];
                });
        }
        $items = [];
        foreach (array_unique($ids) as $id) {
            foreach ($languages as $l) {
                if (isset($by[$id][$l['id']])) {
                    $items[] = $by[$id][$l['id']];
                }
            }
        }

        return VrkBridgeJson::encode(['languages' => $languages, 'items' => $items]);
    }

    private static function category($id)
    {
        $shop = VrkBridgeShop::id();
        if (!Db::getInstance(_PS_USE_SQL_SLAVE_)->getValue('SELECT 1 FROM ' . _DB_PREFIX_ . 'category_shop
            WHERE id_category = ' . (int) $id . ' AND id_shop = ' . $shop)) {
            return null;
        }
        $rows = [];
        VrkBridgeShop::each('SELECT id_lang, name, meta_title, meta_description, link_rewrite, description
            FROM ' . _DB_PREFIX_ . 'category_lang WHERE id_category = ' . (int) $id . ' AND id_shop = ' . $shop,
            function ($r) use (&$rows) {
                $rows[(int) $r['id_lang']] = $r;
            });
        $languages = [];
        $texts = new stdClass();
        foreach (VrkBridgeShop::languages() as $l) {
            $languages[] = ['id' => $l['id'], 'name' => $l['name']];
            $r = isset($rows[$l['id']]) ? $rows[$l['id']] : ['name' => '', 'meta_title' => '', 'meta_description' => '',
                'link_rewrite' => '', 'description' => ''];
            $texts->{(string) $l['id']} = ['name' => (string) $r['name'], 'metaTitle' => (string) $r['meta_title'],
                'metaDescription' => (string) $r['meta_description'], 'linkRewrite' => (string) $r['link_rewrite'],
                'description' => (string) $r['description']];
        }

        return ['id' => (int) $id, 'languages' => $languages, 'texts' => $texts,
            'hasImage' => is_file(_PS_CAT_IMG_DIR_ . (int) $id . '.jpg')];
    }
}
