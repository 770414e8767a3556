<?php
/**
 * The categories of products (category_product): read under their lock when a row first needs
 * them, new ones added last in their category as the back office adds them.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkProductCategories
{
    /** @var array product id => sorted category ids */
    private $cats = [];

    public function save()
    {
        return $this->cats;
    }

    public function restore($saved)
    {
        $this->cats = $saved;
    }

    /** The product's categories, locked. */
    public function of($id)
    {
        if (!isset($this->cats[$id])) {
            $this->cats[$id] = [];
            foreach (VrkBulkEntity::rows('SELECT `id_category` FROM ' . VrkBulkEntity::t('category_product') . '
                WHERE `id_product` = ' . (int) $id . ' ORDER BY `id_category` FOR UPDATE') as $r) {
                $this->cats[$id][] = (int) $r['id_category'];
            }
        }

        return $this->cats[$id];
    }

    public static function exists($id)
    {
        return (bool) Db::getInstance()->getValue('SELECT 1 FROM ' . VrkBulkEntity::t('category') . ' WHERE `id_category` = ' . (int) $id, false);
    }

    /** The categories a `categories` value names, checked: at least one, each existing. */
    public static function checked(array $ids)
    {
        $ids = array_values(array_unique($ids));
        if (!$ids) {
            throw new VrkBulkRowError('un produit garde au moins une catégorie');
        }
        foreach ($ids as $c) {
            if (!self::exists($c)) {
                throw new VrkBulkRowError('catégorie ' . $c . ' introuvable');
            }
        }
        sort($ids);

        return $ids;
    }

    /** Writes the product's categories; whether they changed. */
    public function write($id, array $ids)
    {
        $had = $this->of($id);
        $gone = array_diff($had, $ids);
        $new = array_diff($ids, $had);
        if ($gone) {
            VrkBulkEntity::exec('DELETE FROM ' . VrkBulkEntity::t('category_product') . ' WHERE `id_product` = ' . (int) $id . '
                AND `id_category` IN (' . VrkBulkEntity::idList($gone) . ')');
        }
        foreach ($new as $c) {
            // last in the category, as the back office adds it
            VrkBulkEntity::exec('INSERT INTO ' . VrkBulkEntity::t('category_product') . ' (`id_category`, `id_product`, `position`)
                SELECT ' . (int) $c . ', ' . (int) $id . ', COALESCE(MAX(`position`) + 1, 0)
                FROM ' . VrkBulkEntity::t('category_product') . ' WHERE `id_category` = ' . (int) $c);
        }
        $ids = array_values($ids);
        sort($ids);
        $this->cats[$id] = $ids;

        return $gone || $new;
    }
}
