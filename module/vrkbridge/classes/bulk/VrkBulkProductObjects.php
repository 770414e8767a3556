<?php
/**
 * The Product objects the batch's actionProductUpdate hands its listeners, loaded together:
 * `new Product($id)` costs two or three queries, 500 of them a third of a 500-row batch. Once
 * the batch stands, the rows of the products written are read in stretches of STRETCH with the
 * same statements PrestaShop's EntityMapper sends for one, and stored under the same keys of its
 * object cache, so each `new Product($id)` that follows (ours, or a listener's) is built from them
 * as PrestaShop builds it. An entry pushed out of that cache (it is emptied past 1,000 entries)
 * is simply read again by PrestaShop, one product at a time.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

class VrkBulkProductObjects
{
    const STRETCH = 100;

    /** @var int[] the products written, in the order first written */
    private $ids = [];
    /** @var array<int, true> loaded since the batch stood */
    private $fresh = [];

    public function want($id)
    {
        $this->ids[(int) $id] = (int) $id;
    }

    /** @return Product as `new Product($id)` builds it, from the rows read together */
    public function make($id)
    {
        $id = (int) $id;
        if (!isset($this->fresh[$id])) {
            // this product and the next ones not loaded yet, in the order they were written
            $next = [];
            $from = false;
            foreach ($this->ids as $i) {
                $from = $from || $i === $id;
                if ($from && !isset($this->fresh[$i])) {
                    $next[] = $i;
                    if (count($next) >= self::STRETCH) {
                        break;
                    }
                }
            }
            $this->load($next ?: [$id]);
        }

        return new Product($id);
    }

    private function load(array $ids)
    {
        foreach ($ids as $i) {
            $this->fresh[$i] = true;
        }
        $def = ObjectModel::getDefinition('Product');
        $shopId = (int) Context::getContext()->shop->id;
        $in = implode(',', array_map('intval', $ids));
        $db = Db::getInstance();
        // what EntityMapper::load sends for one product without a language, for all of them
        $main = $db->executeS('SELECT * FROM `' . _DB_PREFIX_ . 'product` a LEFT JOIN `' . _DB_PREFIX_ . 'product_shop` c
            ON a.`id_product` = c.`id_product` AND c.`id_shop` = ' . $shopId . ' WHERE a.`id_product` IN (' . $in . ')');
        $langs = $db->executeS('SELECT * FROM `' . _DB_PREFIX_ . 'product_lang` WHERE `id_product` IN (' . $in . ')'
            . ($shopId ? ' AND `id_shop` = ' . $shopId : ''));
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
            Cache::store('objectmodel_' . $def['classname'] . '_' . $id . '_' . $shopId . '_0', $data);
        }
    }
}
