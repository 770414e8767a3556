<?php
/** JSON as the program reads it: UTF-8 as is, slashes unescaped, no bad byte failing a whole page. */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBridgeJson
{
    public static function encode($value)
    {
        $flags = JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES;
        if (defined('JSON_INVALID_UTF8_SUBSTITUTE')) {
            $flags |= JSON_INVALID_UTF8_SUBSTITUTE;
        }
        $out = json_encode($value, $flags);
        if ($out === false) {
            // PHP before 7.2: drop what is not UTF-8, then encode again
            $out = json_encode(self::cleanUtf8($value), $flags);
        }

        return $out === false ? 'null' : $out;
    }

    /** {"items": [...rows], "nextAfterId": …, "hasMore": …} from rows already encoded, one by one. */
    public static function page(array $encodedRows, $nextAfterId, $hasMore, $extra = '')
    {
        return '{"items":[' . implode(',', $encodedRows) . '],"nextAfterId":'
            . ($nextAfterId === null ? 'null' : (int) $nextAfterId)
            . ',"hasMore":' . ($hasMore ? 'true' : 'false') . $extra . '}';
    }

    /** A decimal column as PrestaShop stores it, six places ("12.500000"), kept exact as text. */
    public static function money($v)
    {
        return self::decimal($v, 6);
    }

    public static function decimal($v, $places)
    {
        $v = trim((string) $v);
        if ($v === '' || !preg_match('/^(-?)(\d*)(?:\.(\d*))?$/D', $v, $m)) {
            return number_format(0, $places, '.', '');
        }
        $int = ltrim($m[2], '0');
        $frac = isset($m[3]) ? $m[3] : '';
        if (strlen($frac) > $places) {
            // more places than asked: round through PHP's decimal formatting (never more than MariaDB gives)
            return number_format((float) $v, $places, '.', '');
        }
        $out = ($int === '' ? '0' : $int) . ($places > 0 ? '.' . str_pad($frac, $places, '0') : '');
        $zero = trim($out, '0.') === '';

        return ($m[1] === '-' && !$zero ? '-' : '') . $out;
    }

    private static function cleanUtf8($value)
    {
        if (is_string($value)) {
            return preg_match('//u', $value) ? $value : utf8_encode($value);
        }
        if (is_array($value)) {
            foreach ($value as $k => $v) {
                $value[$k] = self::cleanUtf8($v);
            }
        }

        return $value;
    }
}
