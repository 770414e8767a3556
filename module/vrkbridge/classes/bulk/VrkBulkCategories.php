<?php
/**
 * Bulk writes of categories through PrestaShop's Category class (its tree, positions, groups,
 * texts and hooks): name, active, parent, position among its siblings, texts, image, and
 * creations and deletions under a clientKey. Categories are few; the class's cost does not
 * matter here.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkCategories extends VrkBulkEntity
{
    const TEXTS = ['name' => 'name', 'description' => 'description', 'additionalDescription' => 'additional_description',
        'metaTitle' => 'meta_title', 'metaDescription' => 'meta_description', 'metaKeywords' => 'meta_keywords',
        'linkRewrite' => 'link_rewrite'];

    public function lock(array $ids)
    {
        sort($ids);
        foreach (self::rows('SELECT c.`id_category`, c.`id_parent`, c.`active`, cs.`position`, c.`is_root_category`
            FROM ' . self::t('category') . ' c
            JOIN ' . self::t('category_shop') . ' cs ON cs.`id_category` = c.`id_category` AND cs.`id_shop` = ' . (int) $this->ctx->shopId . '
            WHERE c.`id_category` IN (' . self::idList($ids) . ') ORDER BY c.`id_category` FOR UPDATE') as $r) {
            $this->state[(int) $r['id_category']] = true;
        }
    }

    private function isTop($id)
    {
        return in_array((int) $id, [(int) Configuration::get('PS_ROOT_CATEGORY'), (int) Configuration::get('PS_HOME_CATEGORY')], true);
    }

    public function row($id, array $set, array $expect, $force)
    {
        if (isset($set['categoryCreate'])) {
            return $this->entry($set['categoryCreate']);
        }
        if (!isset($this->state[$id])) {
            throw new VrkBulkRowError('catégorie ' . $id . ' introuvable');
        }
        $cat = new Category($id);
        $texts = function () use ($cat) {
            $out = [];
            foreach ($this->ctx->langIds as $lang) {
                foreach (['name', 'description', 'metaTitle', 'metaDescription', 'linkRewrite'] as $k) {
                    $v = $cat->{self::TEXTS[$k]};
                    $out[(string) $lang][$k] = is_array($v) && isset($v[$lang]) ? (string) $v[$lang] : '';
                }
            }

            return $out;
        };
        $position = null;
        $fields = [
            'categoryName' => ['text', function () use ($cat) {
                return (string) $cat->name[$this->ctx->langId];
            }, function ($v) use ($cat) {
                $this->putTexts($cat, [(string) $this->ctx->langId => ['name' => $v]]);
            }],
            'categoryActive' => ['bool', function () use ($cat) {
                return (bool) $cat->active;
            }, function ($v) use ($cat) {
                $cat->active = $v;
            }],
            'categoryParent' => ['int', function () use ($cat) {
                return (int) $cat->id_parent;
            }, function ($v) use ($cat) {
                $this->putParent($cat, $v);
            }],
            'categoryPosition' => ['int', function () use ($cat) {
                return (int) Db::getInstance()->getValue('SELECT `position` FROM ' . self::t('category_shop') . '
                    WHERE `id_category` = ' . (int) $cat->id . ' AND `id_shop` = ' . (int) $this->ctx->shopId, false);
            }, function ($v) use (&$position) {
                if ($v < 0) {
                    throw new VrkBulkBadValue();
                }
                $position = $v;
            }],
            'categoryTexts' => ['json', $texts, function ($v) use ($cat) {
                $this->putTexts($cat, $v);
            }],
            'categoryImage' => ['json', function () {
                return null;
            }, function ($v) use ($cat) {
                if (!is_array($v) || !((isset($v['data']) && is_string($v['data'])) || (isset($v['delete']) && $v['delete'] === true))) {
                    throw new VrkBulkBadValue();
                }
                // written once the category itself is saved, below
            }],
        ];
        $this->applyFields($fields, $set, $expect, $force);
        if (array_diff(array_keys($set), ['categoryImage', 'categoryPosition'])) {
            if ($this->isTop($id)) {
                throw new VrkBulkRowError('catégorie racine : modification refusée');
            }
            if (!$cat->update()) {
                throw new VrkBulkRowError('catégorie refusée par PrestaShop');
            }
        }
        if ($position !== null) {
            $this->place((int) $cat->id, (int) $cat->id_parent, $position);
        }
        if (isset($set['categoryImage'])) {
            $this->putImage($cat, $set['categoryImage']);
        }
        $this->ctx->change('category', $id);

        return null;
    }

    private function putTexts(Category $cat, $v)
    {
        if (!is_array($v)) {
            throw new VrkBulkBadValue();
        }
        foreach ($v as $lang => $vals) {
            if (!preg_match('/^\d+$/', (string) $lang) || !in_array((int) $lang, $this->ctx->langIds, true) || !is_array($vals)) {
                throw new VrkBulkRowError('langue inconnue : ' . $lang);
            }
            foreach ($vals as $k => $t) {
                if (!array_key_exists($k, self::TEXTS) || !is_string($t)) {
                    throw new VrkBulkRowError('texte inconnu : ' . $k);
                }
                $ok = $k === 'name' ? ($t !== '' && Tools::strlen($t) <= 128 && Validate::isCatalogName($t))
                    : ($k === 'linkRewrite' ? ($t !== '' && Validate::isLinkRewrite($t))
                    : (in_array($k, ['description', 'additionalDescription'], true) ? Validate::isCleanHtml($t) : Validate::isGenericName($t)));
                if (!$ok) {
                    throw new VrkBulkRowError('texte invalide pour ' . $k . ' : ' . $t);
                }
                $col = self::TEXTS[$k];
                $cur = is_array($cat->$col) ? $cat->$col : [];
                $cur[(int) $lang] = $t;
                $cat->$col = $cur;
            }
        }
    }

    private function putParent(Category $cat, $parent)
    {
        if ($parent === (int) $cat->id || $parent <= 0 || !Db::getInstance()->getValue('SELECT 1 FROM ' . self::t('category') . ' WHERE `id_category` = ' . (int) $parent, false)) {
            throw new VrkBulkRowError('catégorie parente ' . $parent . ' introuvable');
        }
        $inside = Db::getInstance()->getRow('SELECT `nleft`, `nright` FROM ' . self::t('category') . ' WHERE `id_category` = ' . (int) $cat->id, false);
        $target = Db::getInstance()->getRow('SELECT `nleft`, `nright` FROM ' . self::t('category') . ' WHERE `id_category` = ' . (int) $parent, false);
        if ($inside && $target && (int) $target['nleft'] > (int) $inside['nleft'] && (int) $target['nright'] < (int) $inside['nright']) {
            throw new VrkBulkRowError('catégorie parente ' . $parent . ' : une sous-catégorie de ' . (int) $cat->id);
        }
        if ((int) $cat->id_parent !== $parent) {
            $cat->id_parent = $parent;
            // last among the new siblings until a position says otherwise
            $cat->position = (int) Category::getLastPosition($parent, $this->ctx->shopId);
        }
    }

    /** Puts the category at `index` among its parent's children; the siblings renumbered from 0. */
    private function place($id, $parent, $index)
    {
        $shop = (int) $this->ctx->shopId;
        $siblings = [];
        foreach (self::rows('SELECT c.`id_category` FROM ' . self::t('category') . ' c
            JOIN ' . self::t('category_shop') . ' cs ON cs.`id_category` = c.`id_category` AND cs.`id_shop` = ' . $shop . '
            WHERE c.`id_parent` = ' . (int) $parent . ' AND c.`id_category` <> ' . (int) $id . '
            ORDER BY cs.`position`, c.`id_category` FOR UPDATE') as $r) {
            $siblings[] = (int) $r['id_category'];
        }
        array_splice($siblings, max(0, min($index, count($siblings))), 0, [$id]);
        foreach ($siblings as $pos => $cid) {
            self::exec('UPDATE ' . self::t('category_shop') . ' SET `position` = ' . (int) $pos . ' WHERE `id_category` = ' . (int) $cid . ' AND `id_shop` = ' . $shop);
            self::exec('UPDATE ' . self::t('category') . ' SET `position` = ' . (int) $pos . ', `date_upd` = \'' . date('Y-m-d H:i:s') . '\' WHERE `id_category` = ' . (int) $cid);
            if ($cid !== $id) {
                $this->ctx->change('category', $cid);
            }
        }
        $this->ctx->hook('actionCategoryUpdate', function () use ($id) {
            return ['category' => new Category($id)];
        });
    }

    private function putImage(Category $cat, array $v)
    {
        if (isset($v['delete']) && $v['delete'] === true) {
            $cat->deleteImage(true);

            return;
        }
        $data = base64_decode($v['data'], true);
        if ($data === false || $data === '' || strlen($data) > 8 * 1024 * 1024) {
            throw new VrkBulkRowError('image de catégorie illisible');
        }
        $tmp = tempnam(_PS_TMP_IMG_DIR_, 'vrkcat');
        if ($tmp === false || file_put_contents($tmp, $data) === false) {
            throw new VrkBulkRowError('image de catégorie : écriture impossible');
        }
        try {
            if (!ImageManager::isRealImage($tmp)) {
                throw new VrkBulkRowError('image de catégorie : pas une image');
            }
            if (!ImageManager::resize($tmp, _PS_CAT_IMG_DIR_ . (int) $cat->id . '.jpg')) {
                throw new VrkBulkRowError('image de catégorie : conversion impossible');
            }
            foreach (ImageType::getImagesTypes('categories') as $type) {
                ImageManager::resize($tmp, _PS_CAT_IMG_DIR_ . (int) $cat->id . '-' . stripslashes($type['name']) . '.jpg', (int) $type['width'], (int) $type['height']);
            }
        } finally {
            @unlink($tmp);
        }
    }

    private function entry($doc)
    {
        if (!is_array($doc)) {
            throw new VrkBulkRowError('objet attendu');
        }
        $key = isset($doc['clientKey']) && is_string($doc['clientKey']) ? $doc['clientKey'] : null;
        if (isset($doc['delete']) && $doc['delete'] === true) {
            if (isset($doc['categoryId'])) {
                // a category of the shop, deleted under a key of its own
                $gone = is_int($doc['categoryId']) ? $doc['categoryId'] : 0;
                $this->ctx->forgetClientKey($key, 'category');
            } else {
                $gone = $this->ctx->forgetClientKey($key, 'category');
                if ($gone === null) {
                    throw new VrkBulkRowError('clientKey inconnu : ' . VrkBulkEntity::json($key));
                }
            }
            $cat = new Category($gone);
            if (!Validate::isLoadedObject($cat)) {
                throw new VrkBulkRowError('catégorie ' . VrkBulkEntity::json($gone) . ' introuvable');
            }
            if ($this->isTop($gone)) {
                throw new VrkBulkRowError('catégorie racine : suppression refusée');
            }
            if (!$cat->delete()) {
                throw new VrkBulkRowError('catégorie ' . $gone . ' : suppression refusée par PrestaShop');
            }
            $this->ctx->change('category', $gone, 'delete');

            return $gone;
        }
        $made = $this->ctx->madeBefore($key, 'category', $doc);
        if ($made !== null) {
            return $made;
        }
        $parent = isset($doc['parentId']) ? $doc['parentId'] : (isset($doc['parent']) ? $doc['parent'] : (int) Configuration::get('PS_HOME_CATEGORY'));
        if (!is_int($parent) || !Db::getInstance()->getValue('SELECT 1 FROM ' . self::t('category') . ' WHERE `id_category` = ' . (int) $parent, false)) {
            throw new VrkBulkRowError('catégorie parente ' . VrkBulkEntity::json($parent) . ' introuvable');
        }
        $cat = new Category();
        $cat->id_parent = $parent;
        $cat->active = !isset($doc['active']) || $doc['active'] === true;
        $link = Tools::str2url($doc['name']);
        foreach ($this->ctx->langIds as $lang) {
            $cat->name[$lang] = $doc['name'];
            $cat->link_rewrite[$lang] = $link !== '' ? $link : 'categorie';
        }
        if (isset($doc['texts']) && is_array($doc['texts'])) {
            // a deleted category brought back with the texts it had
            $this->putTexts($cat, $doc['texts']);
        }
        if (!Validate::isCatalogName($doc['name'])) {
            throw new VrkBulkRowError('nom invalide : ' . $doc['name']);
        }
        // every group sees it, as the back office gives a new category by default
        $cat->groupBox = array_map(function ($g) {
            return (int) $g['id_group'];
        }, Group::getGroups($this->ctx->langId));
        if (!$cat->add()) {
            throw new VrkBulkRowError('catégorie refusée par PrestaShop');
        }
        $this->ctx->keepClientKey($key, 'category', (int) $cat->id);
        $this->ctx->change('category', (int) $cat->id);

        return (int) $cat->id;
    }
}
