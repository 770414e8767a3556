<?php
/**
 * A value the module writes in plain SQL, checked and cleaned as PrestaShop's ObjectModel checks
 * and cleans it when the back office saves the object: the field's `validate` and `size`
 * (ObjectModel::validateField, through the class's own override: Product bounds its short
 * description by PS_PRODUCT_SHORT_DESC_LIMIT), then Tools::purifyHTML on the fields validated as
 * clean HTML (which purifies when PS_USE_HTMLPURIFIER is on). A refused value is its row's error,
 * naming the field as the program sends it.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkObjectFields
{
    /** The bounds of the columns that hold integers, which MariaDB would clamp without a word. */
    const INT_MIN = -2147483648;
    const INT_MAX = 2147483647;

    /** @var ObjectModel[] an empty object per class, whose validateField the checks call */
    private static $objects = [];

    /**
     * @param string $class the ObjectModel class (Product, Category, Combination…)
     * @param string $field its field (a column of its tables)
     * @param string $name the field as the row names it, for the error
     * @param int|null $langId the language of a text
     *
     * @return mixed the value as the back office stores it
     */
    public static function clean($class, $field, $value, $name, $langId = null)
    {
        $def = ObjectModel::getDefinition($class);
        if (!isset($def['fields'][$field])) {
            return $value;
        }
        $data = $def['fields'][$field];
        if (!isset(self::$objects[$class])) {
            self::$objects[$class] = new $class();
        }
        $ok = self::$objects[$class]->validateField($field, $value, $langId, [], true);
        if ($ok !== true) {
            throw new VrkBulkRowError(self::why($class, $field, $data, $value, $name));
        }
        if (is_string($value) && isset($data['validate']) && strtolower($data['validate']) === 'iscleanhtml') {
            $value = Tools::purifyHTML($value);
        }

        return $value;
    }

    /** The row's error for a refused value, in the program's words. */
    private static function why($class, $field, array $data, $value, $name)
    {
        $length = Tools::strlen((string) $value);
        if ($class === 'Product' && $field === 'description_short') {
            $limit = (int) Configuration::get('PS_PRODUCT_SHORT_DESC_LIMIT');
            $plain = str_replace(["\n", "\r"], '', strip_tags((string) $value));

            return $name . ' trop long (' . Tools::strlen($plain) . ' / ' . ($limit > 0 ? $limit : 800) . ' caractères hors balises)';
        }
        if (!empty($data['size'])) {
            $max = is_array($data['size']) ? $data['size']['max'] : $data['size'];
            if ($length > $max) {
                return $name . ' trop long (' . $length . ' / ' . $max . ')';
            }
        }
        if ($length === 0) {
            return $name . ' vide';
        }

        return $name . ' invalide : ' . self::shown($value);
    }

    /** A value as an error shows it: cut, on one line. */
    public static function shown($value)
    {
        $text = is_string($value) ? $value : VrkBulkEntity::json($value);
        $text = preg_replace('/\s+/u', ' ', (string) $text);

        return Tools::strlen($text) > 80 ? Tools::substr($text, 0, 80) . '…' : $text;
    }

    /** An integer within its column, or the row's error. */
    public static function int($v, $name, $min = self::INT_MIN, $max = self::INT_MAX)
    {
        if (!is_int($v) || $v < $min || $v > $max) {
            throw new VrkBulkRowError($name . ' hors limites (' . $min . ' à ' . $max . ') : ' . self::shown($v));
        }

        return $v;
    }
}
