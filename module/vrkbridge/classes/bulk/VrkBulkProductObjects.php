<?php
/**
 * The Product objects the batch's hooks hand their listeners or their listeners build, loaded
 * together: `new Product($id)` costs two or three queries, 500 of them a third of a 500-row
 * batch. Once the batch stands, the rows of the products written are read in stretches of
 * STRETCH with the same statements PrestaShop's EntityMapper sends for one, and stored under the
 * same keys of its object cache: without a language (what actionProductUpdate hands over) and in
 * the context's language and shop (what a listener of actionUpdateQuantity builds, as
 * ps_emailalerts does with `new Product($id, false, $lang, $shop)`). Each object that follows is
 * built from them as PrestaShop builds it. An entry pushed out of that cache (it is emptied past
 * 1,000 entries) is simply read again by PrestaShop, one product at a time.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

class VrkBulkProductObjects
{
    const STRETCH = 100;

    /** @var int[] the products written, in the order first written */
    private $ids = [];
    /** @var array<int, array<int, true>> per language (0: none), loaded since the batch stood */
    private $fresh = [];

    public function want($id)
    {
        $this->ids[(int) $id] = (int) $id;
    }

    /** @return Product as `new Product($id)` builds it, from the rows read together */
    public function make($id)
    {
        $this->prime($id, 0);

        return new Product((int) $id);
    }

    /** The object cache holds the product in that language (0: all of them), read together with the next ones. */
    public function prime($id, $lang)
    {
        $id = (int) $id;
        $lang = (int) $lang;
        if (isset($this->fresh[$lang][$id])) {
            return;
        }
        // this product and the next ones not loaded yet, in the order they were written
        $next = [];
        $from = false;
        foreach ($this->ids as $i) {
            $from = $from || $i === $id;
            if ($from && !isset($this->fresh[$lang][$i])) {
                $next[] = $i;
                if (count($next) >= self::STRETCH) {
                    break;
                }
            }
        }
        $this->load($next ?: [$id], $lang);
    }

    /** The language a listener builds its product in: the context's. */
    public static function contextLang()
    {
        $language = Context::getContext()->language;

        return $language && $language->id ? (int) $language->id : (int) Configuration::get('PS_LANG_DEFAULT');
    }

    /** @var array<int, int[]> per language, the stretch loaded last */
    private $last = [];

    private function load(array $ids, $lang)
    {
        $def = ObjectModel::getDefinition('Product');
        $shopId = (int) Context::getContext()->shop->id;
        // the hooks fire in the order the products were written, so the stretch before is done
        // with: its entries leave room in the cache, which PrestaShop empties past 1,000 entries
        foreach (isset($this->last[$lang]) ? $this->last[$lang] : [] as $i) {
            Cache::clean('objectmodel_' . $def['classname'] . '_' . $i . '_' . $shopId . '_' . $lang);
        }
        $this->last[$lang] = $ids;
        foreach ($ids as $i) {
            $this->fresh[$lang][$i] = true;
        }
        $in = implode(',', array_map('intval', $ids));
        $db = Db::getInstance();
        $p = _DB_PREFIX_;
        if ($lang) {
            // what EntityMapper::load sends for one product in a language and shop, for all of them
            // (the same joins in the same order, so the same columns win)
            $main = $db->executeS('SELECT * FROM `' . $p . 'product` a
                LEFT JOIN `' . $p . 'product_lang` b ON a.`id_product` = b.`id_product` AND b.`id_lang` = ' . $lang . '
                LEFT JOIN `' . $p . 'product_shop` c ON a.`id_product` = c.`id_product` AND c.`id_shop` = ' . $shopId . '
                WHERE a.`id_product` IN (' . $in . ')' . ($shopId ? ' AND b.`id_shop` = ' . $shopId : ''));
            $langs = [];
        } else {
            // what EntityMapper::load sends for one product without a language, for all of them
            $main = $db->executeS('SELECT * FROM `' . $p . 'product` a LEFT JOIN `' . $p . 'product_shop` c
                ON a.`id_product` = c.`id_product` AND c.`id_shop` = ' . $shopId . ' WHERE a.`id_product` IN (' . $in . ')');
            $langs = $db->executeS('SELECT * FROM `' . $p . 'product_lang` WHERE `id_product` IN (' . $in . ')'
                . ($shopId ? ' AND `id_shop` = ' . $shopId : ''));
        }
        if (!is_array($main) || !is_array($langs)) {
            return;
        }
        $vars = get_object_vars(new Product());
        $byProduct = [];
        foreach ($langs as $row) {
            $byProduct[(int) $row['id_product']][] = $row;
        }
        foreach ($main as $data) {
            $id = (int) $data['id_product'];
            foreach (isset($byProduct[$id]) ? $byProduct[$id] : [] as $row) {
                foreach ($row as $key => $value) {
                    if ($key != 'id_product' && array_key_exists($key, $vars)) {
                        if (!isset($data[$key]) || !is_array($data[$key])) {
                            $data[$key] = [];
                        }
                        $data[$key][$row['id_lang']] = $value;
                    }
                }
            }
            foreach (array_keys($data) as $key) {
                if (!array_key_exists($key, $def['fields']) && !array_key_exists($key, $vars)) {
                    unset($data[$key]);
                }
            }
            Cache::store('objectmodel_' . $def['classname'] . '_' . $id . '_' . $shopId . '_' . $lang, $data);
        }
    }
}
