<?php
/**
 * The texts of products (product_lang of the request's shop), per language: read under their
 * lock when a row first needs them, checked, then written in plain SQL.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkProductTexts
{
    /** product_lang columns a `texts` value may set */
    const TEXTS = [
        'name' => 'name',
        'descriptionShort' => 'description_short',
        'description' => 'description',
        'metaTitle' => 'meta_title',
        'metaDescription' => 'meta_description',
        'linkRewrite' => 'link_rewrite',
    ];

    /** @var VrkBulkContext */
    private $ctx;
    /** @var array product id => language id => stored row */
    private $lang = [];

    public function __construct(VrkBulkContext $ctx)
    {
        $this->ctx = $ctx;
    }

    /** What a row's rollback gives back. */
    public function save()
    {
        return $this->lang;
    }

    public function restore($saved)
    {
        $this->lang = $saved;
    }

    /** The product's texts per language, locked. */
    public function of($id)
    {
        if (!isset($this->lang[$id])) {
            $this->lang[$id] = [];
            foreach (VrkBulkEntity::rows('SELECT `id_lang`, `' . implode('`, `', self::TEXTS) . '` FROM ' . VrkBulkEntity::t('product_lang') . '
                WHERE `id_product` = ' . (int) $id . ' AND `id_shop` = ' . (int) $this->ctx->shopId . ' FOR UPDATE') as $r) {
                $this->lang[$id][(int) $r['id_lang']] = $r;
            }
        }

        return $this->lang[$id];
    }

    /** The name in the language the reads serve. */
    public function name($id)
    {
        $l = $this->of($id);

        return isset($l[$this->ctx->langId]) ? $l[$this->ctx->langId]['name'] : '';
    }

    /** What `texts` compares: language => key => text. */
    public function all($id)
    {
        $out = [];
        foreach ($this->of($id) as $lid => $r) {
            foreach (self::TEXTS as $key => $col) {
                $out[(string) $lid][$key] = (string) $r[$col];
            }
        }

        return $out;
    }

    /** Writes language => key => text; every value is checked before the first is written. */
    public function put($id, $v)
    {
        if (!is_array($v)) {
            throw new VrkBulkBadValue();
        }
        $known = $this->of($id);
        $writes = [];
        foreach ($v as $lang => $vals) {
            if (!preg_match('/^\d+$/', (string) $lang) || !in_array((int) $lang, $this->ctx->langIds, true) || !is_array($vals)) {
                throw new VrkBulkRowError('langue inconnue : ' . $lang);
            }
            if (!isset($known[(int) $lang])) {
                throw new VrkBulkRowError('produit ' . $id . ' sans textes en langue ' . $lang);
            }
            $pairs = [];
            foreach ($vals as $k => $t) {
                if (!array_key_exists($k, self::TEXTS) || !is_string($t)) {
                    throw new VrkBulkRowError('texte inconnu : ' . $k);
                }
                $t = self::check($k, $t, (int) $lang);
                $col = self::TEXTS[$k];
                $pairs[] = '`' . $col . '` = ' . VrkBulkEntity::q($t, $k === 'descriptionShort' || $k === 'description');
                $known[(int) $lang][$col] = $t;
            }
            if ($pairs) {
                $writes[(int) $lang] = $pairs;
            }
        }
        foreach ($writes as $lang => $pairs) {
            VrkBulkEntity::exec('UPDATE ' . VrkBulkEntity::t('product_lang') . ' SET ' . implode(', ', $pairs) . '
                WHERE `id_product` = ' . (int) $id . ' AND `id_shop` = ' . (int) $this->ctx->shopId . ' AND `id_lang` = ' . (int) $lang);
        }
        $this->lang[$id] = $known;
    }

    /**
     * The text as the back office stores it (Product's own checks, HTML purified), or the row's
     * error naming the field.
     */
    public static function check($k, $t, $lang)
    {
        if (($k === 'name' || $k === 'linkRewrite') && $t === '') {
            throw new VrkBulkRowError($k . ' vide');
        }
        // the column holds fewer characters than Product declares
        if ($k === 'metaTitle' && Tools::strlen($t) > 128) {
            throw new VrkBulkRowError('metaTitle trop long (' . Tools::strlen($t) . ' / 128)');
        }

        return VrkBulkObjectFields::clean('Product', self::TEXTS[$k], $t, $k, $lang);
    }
}
