<?php
/**
 * A product row's `combinations`: {update: [{id, set, expect}]} in plain SQL on product_attribute
 * and product_attribute_shop (their stock through stock_available), {create: [...]} and
 * {delete: [clientKey…]} through PrestaShop's Combination class, which keeps the default
 * combination, the stock rows and the specific price rules as the back office does.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkCombinations
{
    const KINDS = ['reference' => 'text', 'ean13' => 'text', 'priceImpact' => 'decimal', 'quantity' => 'int',
        'default' => 'bool', 'attributeIds' => 'ids', 'imageIds' => 'ids'];

    /** @var VrkBulkContext */
    private $ctx;

    public function __construct(VrkBulkContext $ctx)
    {
        $this->ctx = $ctx;
    }

    public function apply($pid, $payload, $force)
    {
        if (!is_array($payload)) {
            throw new VrkBulkRowError('combinations : objet attendu');
        }
        if (isset($payload['update']) && is_array($payload['update'])) {
            $this->update($pid, $payload['update'], $force);
        } elseif (isset($payload['create']) && is_array($payload['create'])) {
            $this->create($pid, $payload['create']);
        } elseif (isset($payload['delete']) && is_array($payload['delete'])) {
            foreach ($payload['delete'] as $key) {
                $gone = $this->ctx->forgetClientKey($key, 'combination');
                if ($gone === null) {
                    continue;
                }
                $c = new Combination($gone);
                if ((int) $c->id_product === (int) $pid && !$c->delete()) {
                    throw new VrkBulkRowError('déclinaison ' . $gone . ' : suppression refusée');
                }
            }
        } else {
            throw new VrkBulkRowError('combinations : update, create ou delete attendu');
        }
        VrkBulkStock::syncProduct($this->ctx, $pid);
    }

    /** The product's combinations as vrk_combinations serves them, locked. */
    public function rows($pid)
    {
        $p = _DB_PREFIX_;
        $shop = (int) $this->ctx->shopId;
        $out = [];
        foreach (Db::getInstance()->executeS('SELECT pa.`id_product_attribute`, pa.`reference`, pa.`ean13`, pas.`price`, pas.`default_on`,
                IFNULL(sa.`quantity`, 0) AS quantity
            FROM `' . $p . 'product_attribute` pa
            JOIN `' . $p . 'product_attribute_shop` pas ON pas.`id_product_attribute` = pa.`id_product_attribute` AND pas.`id_shop` = ' . $shop . '
            LEFT JOIN `' . $p . 'stock_available` sa ON sa.`id_product` = pa.`id_product` AND sa.`id_product_attribute` = pa.`id_product_attribute`'
            . StockAvailable::addSqlShopRestriction(null, null, 'sa') . '
            WHERE pa.`id_product` = ' . (int) $pid . ' ORDER BY pa.`id_product_attribute` FOR UPDATE', true, false) ?: [] as $r) {
            $id = (int) $r['id_product_attribute'];
            $out[$id] = ['id' => $id, 'productId' => (int) $pid, 'reference' => (string) $r['reference'],
                'ean13' => (string) $r['ean13'], 'priceImpact' => (string) $r['price'], 'quantity' => (int) $r['quantity'],
                'default' => (bool) (int) $r['default_on'], 'attributeIds' => [], 'imageIds' => []];
        }
        if ($out) {
            $in = implode(',', array_keys($out));
            foreach (Db::getInstance()->executeS('SELECT `id_product_attribute`, `id_attribute` FROM `' . $p . 'product_attribute_combination`
                WHERE `id_product_attribute` IN (' . $in . ') ORDER BY `id_attribute`', true, false) ?: [] as $r) {
                $out[(int) $r['id_product_attribute']]['attributeIds'][] = (int) $r['id_attribute'];
            }
            foreach (Db::getInstance()->executeS('SELECT `id_product_attribute`, `id_image` FROM `' . $p . 'product_attribute_image`
                WHERE `id_product_attribute` IN (' . $in . ') ORDER BY `id_image`', true, false) ?: [] as $r) {
                $out[(int) $r['id_product_attribute']]['imageIds'][] = (int) $r['id_image'];
            }
        }

        return $out;
    }

    private function update($pid, array $items, $force)
    {
        $p = _DB_PREFIX_;
        $db = Db::getInstance();
        $combos = $this->rows($pid);
        foreach ($items as $u) {
            $cid = is_array($u) && isset($u['id']) ? $u['id'] : null;
            if (!is_int($cid) || !isset($combos[$cid])) {
                throw new VrkBulkRowError('déclinaison ' . VrkBulkEntity::json($cid) . ' introuvable');
            }
            $c = $combos[$cid];
            $exp = isset($u['expect']) && is_array($u['expect']) ? $u['expect'] : [];
            if (!$force) {
                foreach ($exp as $k => $v) {
                    if (array_key_exists($k, self::KINDS) && !VrkBulkValue::same(self::KINDS[$k], $v, $c[$k])) {
                        throw new VrkBulkConflict('déclinaison ' . $cid . ' modifiée entre-temps', ['combinations' => array_values($combos)]);
                    }
                }
            }
            $set = isset($u['set']) && is_array($u['set']) ? $u['set'] : [];
            $main = [];
            $shop = [];
            foreach ($set as $k => $v) {
                if (!array_key_exists($k, self::KINDS)) {
                    throw new VrkBulkRowError('champ inconnu : ' . $k);
                }
                try {
                    $val = VrkBulkValue::read(self::KINDS[$k], $v);
                } catch (VrkBulkBadValue $e) {
                    throw new VrkBulkRowError('valeur invalide pour ' . $k . ' : ' . VrkBulkEntity::json($v));
                }
                switch ($k) {
                    case 'reference':
                        if (Tools::strlen($val) > 64 || !Validate::isReference($val)) {
                            throw new VrkBulkRowError('référence invalide : ' . $val);
                        }
                        $main[] = '`reference` = \'' . pSQL($val) . '\'';
                        break;
                    case 'ean13':
                        if (!preg_match('/^[0-9]{0,13}$/', $val)) {
                            throw new VrkBulkRowError('EAN13 invalide : ' . $val);
                        }
                        $main[] = '`ean13` = \'' . pSQL($val) . '\'';
                        break;
                    case 'priceImpact':
                        if (strlen(explode('.', ltrim($val, '-'))[0]) > 13) {
                            throw new VrkBulkRowError('valeur invalide pour priceImpact : ' . $val);
                        }
                        $m = VrkBulkValue::money($val);
                        $shop[] = '`price` = ' . $m;
                        if ($this->ctx->defaultShop) {
                            $main[] = '`price` = ' . $m;
                        }
                        break;
                    case 'quantity':
                        VrkBulkStock::set($this->ctx, $pid, $cid, VrkBulkObjectFields::int($val, 'quantity'), null);
                        break;
                    case 'default':
                        if ($val) {
                            // one default per product, as the shop keeps it
                            $product = new Product($pid);
                            $product->deleteDefaultAttributes();
                            $product->setDefaultAttribute($cid);
                        }
                        break;
                    case 'attributeIds':
                        $this->checkAttributes($val);
                        VrkBulkEntity::exec('DELETE FROM `' . $p . 'product_attribute_combination` WHERE `id_product_attribute` = ' . (int) $cid);
                        foreach (array_unique($val) as $a) {
                            VrkBulkEntity::exec('INSERT INTO `' . $p . 'product_attribute_combination` (`id_attribute`, `id_product_attribute`) VALUES (' . (int) $a . ', ' . (int) $cid . ')');
                        }
                        break;
                    case 'imageIds':
                        $owned = array_map('intval', array_column($db->executeS('SELECT `id_image` FROM `' . $p . 'image` WHERE `id_product` = ' . (int) $pid, true, false) ?: [], 'id_image'));
                        foreach ($val as $img) {
                            if (!in_array($img, $owned, true)) {
                                throw new VrkBulkRowError('image ' . $img . ' introuvable pour le produit ' . $pid);
                            }
                        }
                        VrkBulkEntity::exec('DELETE FROM `' . $p . 'product_attribute_image` WHERE `id_product_attribute` = ' . (int) $cid);
                        foreach (array_unique($val) as $img) {
                            VrkBulkEntity::exec('INSERT INTO `' . $p . 'product_attribute_image` (`id_product_attribute`, `id_image`) VALUES (' . (int) $cid . ', ' . (int) $img . ')');
                        }
                        break;
                }
            }
            if ($main) {
                VrkBulkEntity::exec('UPDATE `' . $p . 'product_attribute` SET ' . implode(', ', $main) . ' WHERE `id_product_attribute` = ' . (int) $cid);
            }
            if ($shop) {
                VrkBulkEntity::exec('UPDATE `' . $p . 'product_attribute_shop` SET ' . implode(', ', $shop) . ' WHERE `id_product_attribute` = ' . (int) $cid . ' AND `id_shop` = ' . (int) $this->ctx->shopId);
            }
            if ($set) {
                $this->ctx->hook('actionObjectCombinationUpdateAfter', function () use ($cid) {
                    return ['object' => new Combination($cid)];
                });
            }
            $combos = $this->rows($pid);
        }
    }

    private function checkAttributes(array $ids)
    {
        foreach ($ids as $a) {
            if (!Db::getInstance()->getValue('SELECT 1 FROM `' . _DB_PREFIX_ . 'attribute` WHERE `id_attribute` = ' . (int) $a, false)) {
                throw new VrkBulkRowError('attribut ' . $a . ' introuvable');
            }
        }
    }

    private function create($pid, array $items)
    {
        foreach ($items as $item) {
            if (!is_array($item)) {
                throw new VrkBulkRowError('combinations : objet attendu');
            }
            $key = isset($item['clientKey']) && is_string($item['clientKey']) ? $item['clientKey'] : null;
            if ($key !== null && $this->ctx->clientKey($key) !== null) {
                continue; // sent again: made already
            }
            $attrs = isset($item['attributeIds']) && is_array($item['attributeIds']) ? array_values(array_filter($item['attributeIds'], 'is_int')) : [];
            if (!$attrs) {
                throw new VrkBulkRowError('déclinaison sans attribut');
            }
            $this->checkAttributes($attrs);
            try {
                $impact = VrkBulkValue::money(VrkBulkValue::decimal(isset($item['priceImpact']) ? $item['priceImpact'] : '0'));
                $qty = isset($item['quantity']) ? VrkBulkValue::read('int', $item['quantity']) : 0;
                VrkBulkObjectFields::int($qty, 'quantity');
            } catch (VrkBulkBadValue $e) {
                throw new VrkBulkRowError('combinations : valeur invalide');
            }
            $c = new Combination();
            $c->id_product = (int) $pid;
            $c->reference = isset($item['reference']) && is_string($item['reference']) ? $item['reference'] : '';
            $c->ean13 = isset($item['ean13']) && is_string($item['ean13']) ? $item['ean13'] : '';
            $c->price = $impact;
            $c->minimal_quantity = 1;
            $default = isset($item['default']) && $item['default'] === true;
            if ($default) {
                (new Product($pid))->deleteDefaultAttributes();
                $c->default_on = 1;
            }
            $c->id_shop_list = [(int) $this->ctx->shopId];
            if (!$c->add()) {
                throw new VrkBulkRowError('déclinaison refusée par PrestaShop');
            }
            $this->ctx->keepClientKey($key, 'combination', (int) $c->id);
            $c->setAttributes($attrs);
            if ($default) {
                (new Product($pid))->setDefaultAttribute((int) $c->id);
            }
            VrkBulkStock::set($this->ctx, $pid, (int) $c->id, $qty, null);
        }
    }
}
