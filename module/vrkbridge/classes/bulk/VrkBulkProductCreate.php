<?php
/**
 * Product creations under a clientKey, through PrestaShop's Product class (its shop rows,
 * texts in every language, hooks) and StockAvailable for the quantity. A product is made
 * inactive unless the creation says otherwise, as the program sends it. Sent again, a
 * creation makes nothing and answers the id made the first time; `{clientKey, delete: true}`
 * removes what the key made.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkProductCreate
{
    /** @var VrkBulkContext */
    private $ctx;

    public function __construct(VrkBulkContext $ctx)
    {
        $this->ctx = $ctx;
    }

    /** @return int the product made (or removed) */
    public function run($id, $doc)
    {
        if (!is_array($doc)) {
            throw new VrkBulkRowError('create : objet attendu');
        }
        $key = isset($doc['clientKey']) && is_string($doc['clientKey']) ? $doc['clientKey'] : null;
        if (isset($doc['delete']) && $doc['delete'] === true) {
            return $this->remove($key);
        }
        if ($id !== 0) {
            throw new VrkBulkRowError('une création porte l\'id 0');
        }
        // room left for the keys of its pictures ("key#img1"…)
        $known = $this->ctx->clientKey($key, 180);
        if ($known) {
            if ($known[0] !== 'product') {
                throw new VrkBulkRowError('clientKey déjà utilisé : ' . $key);
            }
            $exists = (bool) Db::getInstance()->getValue('SELECT 1 FROM ' . self::t('product') . ' WHERE `id_product` = ' . (int) $known[1], false);
            if ($known[2] && $exists) {
                // made by an earlier request that failed after it: this one finishes it
                $this->ctx->existing = $known[1];

                return $this->complete($known[1], $doc, $key);
            }
            // the same creation sent again (a batch whose answer was lost): nothing new
            if ($exists) {
                $this->ctx->productTouched($known[1]);
            }

            return $known[1];
        }
        if (array_key_exists('duplicateOf', $doc)) {
            return $this->duplicate($doc, $key);
        }
        return $this->make($doc, $key);
    }

    private function make(array $doc, $key)
    {
        if (!isset($doc['name']) || !is_string($doc['name']) || $doc['name'] === '') {
            throw new VrkBulkRowError('create : nom absent');
        }
        $name = $doc['name'];
        if (Tools::strlen($name) > 128 || !Validate::isCatalogName($name)) {
            throw new VrkBulkRowError('nom invalide : ' . $name);
        }
        $values = [];
        try {
            foreach (['price' => 'price', 'wholesalePrice' => 'wholesale_price', 'weight' => 'weight'] as $k => $col) {
                if (array_key_exists($k, $doc)) {
                    $v = VrkBulkValue::decimal($doc[$k]);
                    if ($v[0] === '-') {
                        throw new VrkBulkBadValue();
                    }
                    $values[$col] = VrkBulkValue::money($v);
                }
            }
            $quantity = array_key_exists('quantity', $doc) ? VrkBulkValue::read('int', $doc['quantity']) : 0;
        } catch (VrkBulkBadValue $e) {
            throw new VrkBulkRowError('create : valeur invalide');
        }
        VrkBulkObjectFields::int($quantity, 'quantity');
        $texts = [];
        foreach (['reference' => 'isReference', 'ean13' => 'isEan13'] as $k => $check) {
            if (isset($doc[$k])) {
                if (!is_string($doc[$k]) || !Validate::$check($doc[$k])) {
                    throw new VrkBulkRowError('create : ' . $k . ' invalide');
                }
                $texts[$k] = $doc[$k];
            }
        }
        list($cats, $default) = $this->categories($doc);
        $images = $this->images($doc);
        $maker = isset($doc['manufacturer']) && is_int($doc['manufacturer']) ? $doc['manufacturer'] : 0;
        if ($maker > 0 && !Db::getInstance()->getValue('SELECT 1 FROM ' . self::t('manufacturer') . ' WHERE `id_manufacturer` = ' . $maker, false)) {
            throw new VrkBulkRowError('fabricant ' . $maker . ' introuvable');
        }

        $p = new Product();
        $link = Tools::str2url($name);
        foreach ($this->ctx->langIds as $lang) {
            $p->name[$lang] = $name;
            $p->link_rewrite[$lang] = $link !== '' ? $link : 'produit';
        }
        foreach ($values as $col => $v) {
            $p->$col = $v;
        }
        foreach ($texts as $k => $v) {
            $p->$k = $v;
        }
        $p->id_category_default = $default;
        $p->id_manufacturer = $maker;
        $p->active = isset($doc['active']) && $doc['active'] === true;
        $p->id_shop_default = $this->ctx->shopId;
        if (!$p->add()) {
            throw new VrkBulkRowError('produit refusé par PrestaShop');
        }
        $pid = (int) $p->id;
        // kept at once: a module's hook may have committed the product with it (ps_facetedsearch's
        // TRUNCATE), so that a failure below leaves a product its retry finishes
        $this->ctx->keepClientKey($key, 'product', $pid, true);
        $this->finish($pid, $key, $cats, $quantity, $images);

        return $pid;
    }

    /** What follows the product's creation, each step as a retry may run it again. */
    private function finish($pid, $key, array $cats, $quantity, array $images)
    {
        $p = new Product($pid);
        if (!$p->updateCategories($cats)) {
            throw new VrkBulkRowError('catégories du produit refusées par PrestaShop');
        }
        StockAvailable::setQuantity($pid, 0, $quantity, $this->ctx->shopId);
        if ($images) {
            // each picture under a key of its own: a retry adds only those still missing
            (new VrkBulkProductImages($this->ctx))->fromUrls($pid, $images, $key);
        }
        $this->ctx->finishClientKey($key, 'product');
        $this->made($pid);
    }

    /** A creation that an earlier request left unfinished, finished with what the row sends. */
    private function complete($pid, array $doc, $key)
    {
        if (array_key_exists('duplicateOf', $doc)) {
            throw new VrkBulkRowError('copie ' . $pid . ' inachevée : supprimez-la (clientKey, delete) puis renvoyez-la');
        }
        try {
            $quantity = array_key_exists('quantity', $doc) ? VrkBulkValue::read('int', $doc['quantity']) : 0;
        } catch (VrkBulkBadValue $e) {
            throw new VrkBulkRowError('create : valeur invalide');
        }
        list($cats) = $this->categories($doc);
        $this->finish($pid, $key, $cats, $quantity, $this->images($doc));

        return $pid;
    }

    /** @return string[] the picture addresses of a creation */
    private function images(array $doc)
    {
        if (!isset($doc['images'])) {
            return [];
        }
        if (!is_array($doc['images']) || ($doc['images'] && array_keys($doc['images']) !== range(0, count($doc['images']) - 1))) {
            throw new VrkBulkRowError('create : valeur invalide');
        }
        foreach ($doc['images'] as $url) {
            if (!is_string($url)) {
                throw new VrkBulkRowError('create : valeur invalide');
            }
        }

        return $doc['images'];
    }

    /**
     * A copy of a product as the back office's duplication makes it (the same steps, in the
     * same order): inactive, its categories, suppliers, combinations, group reductions,
     * accessories, features, specific prices, pack, customization fields, tags and download,
     * and its images when asked; no stock.
     */
    private function duplicate(array $doc, $key)
    {
        $src = $doc['duplicateOf'];
        $p = is_int($src) && $src > 0 ? new Product($src) : null;
        if ($p === null || !Validate::isLoadedObject($p)) {
            throw new VrkBulkRowError('produit ' . VrkBulkEntity::json($src) . ' introuvable');
        }
        $suffix = isset($doc['nameSuffix']) && is_string($doc['nameSuffix']) ? $doc['nameSuffix'] : '';
        if ($suffix !== '') {
            $names = is_array($p->name) ? $p->name : [];
            foreach ($names as $lang => $name) {
                $names[$lang] = $name . $suffix;
                if (Tools::strlen($names[$lang]) > 128 || !Validate::isCatalogName($names[$lang])) {
                    throw new VrkBulkRowError('nom invalide : ' . $names[$lang]);
                }
            }
            $p->name = $names;
        }
        if (isset($doc['reference'])) {
            if (!is_string($doc['reference']) || !Validate::isReference($doc['reference'])) {
                throw new VrkBulkRowError('create : reference invalide');
            }
            $p->reference = $doc['reference'];
        }
        $old = (int) $p->id;
        unset($p->id, $p->id_product);
        $p->indexed = false;
        $p->active = isset($doc['active']) && $doc['active'] === true;
        if (!$p->add()) {
            throw new VrkBulkRowError('produit refusé par PrestaShop');
        }
        $pid = (int) $p->id;
        $this->ctx->keepClientKey($key, 'product', $pid, true);
        $combinationImages = false;
        if (!(Category::duplicateProductCategories($old, $pid)
            && Product::duplicateSuppliers($old, $pid)
            && ($combinationImages = Product::duplicateAttributes($old, $pid)) !== false
            && GroupReduction::duplicateReduction($old, $pid)
            && Product::duplicateAccessories($old, $pid)
            && Product::duplicateFeatures($old, $pid)
            && Product::duplicateSpecificPrices($old, $pid)
            && Pack::duplicate($old, $pid)
            && Product::duplicateCustomizationFields($old, $pid)
            && Product::duplicateTags($old, $pid)
            && Product::duplicateDownload($old, $pid))) {
            throw new VrkBulkRowError('duplication du produit ' . $old . ' refusée par PrestaShop');
        }
        if ($p->hasAttributes()) {
            Product::updateDefaultAttribute($pid);
        } else {
            StockAvailable::setQuantity($pid, 0, 0, $this->ctx->shopId);
        }
        if (isset($doc['images']) && $doc['images'] === true && !Image::duplicateProductImages($old, $pid, $combinationImages)) {
            throw new VrkBulkRowError('images du produit ' . $old . ' : copie impossible');
        }
        $this->ctx->finishClientKey($key, 'product');
        $this->made($pid);
        $this->ctx->hook('actionProductAdd', function () use ($old, $pid) {
            return ['id_product_old' => $old, 'id_product' => $pid, 'product' => new Product($pid)];
        });

        return $pid;
    }

    /** The new product's feed row, its row in the answer and its search index once the batch stands. */
    private function made($pid)
    {
        $this->ctx->change('product', $pid);
        $this->ctx->productTouched($pid);
        $this->ctx->after('search:' . $pid, function () use ($pid) {
            Search::indexation(false, $pid);
        });
    }

    /** @return array [the category ids, the default one]; the shop's home category when none is given */
    private function categories(array $doc)
    {
        $cats = isset($doc['categories']) ? $doc['categories'] : [];
        if (!is_array($cats) || ($cats && array_keys($cats) !== range(0, count($cats) - 1))) {
            throw new VrkBulkRowError('create : valeur invalide');
        }
        if (!$cats) {
            $home = (int) Configuration::get('PS_HOME_CATEGORY');

            return [[$home], $home];
        }
        $default = isset($doc['defaultCategory']) ? $doc['defaultCategory'] : $cats[0];
        foreach (array_merge($cats, [$default]) as $c) {
            if (!is_int($c) || $c <= 0 || !Db::getInstance()->getValue('SELECT 1 FROM ' . self::t('category') . ' WHERE `id_category` = ' . $c, false)) {
                throw new VrkBulkRowError('catégorie ' . VrkBulkEntity::json($c) . ' introuvable');
            }
        }
        $cats = array_values(array_unique($cats));
        if (!in_array($default, $cats, true)) {
            $cats[] = $default;
        }

        return [$cats, $default];
    }

    private function remove($key)
    {
        $gone = $this->ctx->forgetClientKey($key, 'product');
        $p = $gone === null ? null : new Product($gone);
        if ($p === null || !Validate::isLoadedObject($p)) {
            throw new VrkBulkRowError('clientKey inconnu : ' . VrkBulkEntity::json($key));
        }
        if (!$p->delete()) {
            throw new VrkBulkRowError('produit ' . $gone . ' : suppression refusée par PrestaShop');
        }
        $this->ctx->change('product', $gone, 'delete');

        return $gone;
    }

    private static function t($table)
    {
        return '`' . _DB_PREFIX_ . $table . '`';
    }
}
