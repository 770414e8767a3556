<?php
/**
 * The bulk write's value kinds: how a sent value is read, and how an expected value is
 * compared with the stored one (decimals by value, id lists as sets, the rest exactly).
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkValue
{
    /**
     * The sent value read as its kind.
     *
     * @param string $kind decimal, int, bool, text, ids or json
     *
     * @throws VrkBulkBadValue
     */
    public static function read($kind, $v)
    {
        switch ($kind) {
            case 'decimal':
                return self::decimal($v);
            case 'int':
                if (is_int($v)) {
                    return $v;
                }
                if (is_string($v) && preg_match('/^\s*[+-]?\d{1,18}\s*$/', $v)) {
                    return (int) trim($v);
                }
                throw new VrkBulkBadValue();
            case 'bool':
                if (is_bool($v)) {
                    return $v;
                }
                throw new VrkBulkBadValue();
            case 'text':
                if (is_string($v)) {
                    return $v;
                }
                throw new VrkBulkBadValue();
            case 'ids':
                if (!is_array($v) || ($v && array_keys($v) !== range(0, count($v) - 1))) {
                    throw new VrkBulkBadValue();
                }
                foreach ($v as $x) {
                    if (!is_int($x) || $x < 0) {
                        throw new VrkBulkBadValue();
                    }
                }

                return $v;
            case 'json':
                return $v;
        }
        throw new VrkBulkBadValue();
    }

    /**
     * A decimal as a canonical text (sign, digits, no trailing zeros), so that two decimals
     * compare by value whatever their scale: "12.500000" and 12.5 both give "12.5".
     *
     * @throws VrkBulkBadValue
     */
    public static function decimal($v)
    {
        if (is_int($v)) {
            $t = (string) $v;
        } elseif (is_float($v)) {
            if (!is_finite($v)) {
                throw new VrkBulkBadValue();
            }
            // the shortest text that reads back as the same double, as JSON wrote it
            $t = self::floatText($v);
        } elseif (is_string($v)) {
            $t = trim($v);
        } else {
            throw new VrkBulkBadValue();
        }
        if (!preg_match('/^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d{1,3}))?$/', $t, $m) || ($m[2] === '' && (!isset($m[3]) || $m[3] === ''))) {
            throw new VrkBulkBadValue();
        }
        $sign = $m[1] === '-' ? '-' : '';
        $int = $m[2];
        $frac = isset($m[3]) ? $m[3] : '';
        $exp = isset($m[4]) && $m[4] !== '' ? (int) $m[4] : 0;
        if ($exp > 0) {
            $frac = str_pad($frac, $exp, '0');
            $int .= substr($frac, 0, $exp);
            $frac = substr($frac, $exp);
        } elseif ($exp < 0) {
            $int = str_pad($int, -$exp + 1, '0', STR_PAD_LEFT);
            $frac = substr($int, $exp) . $frac;
            $int = substr($int, 0, $exp);
        }
        $int = ltrim($int, '0');
        $frac = rtrim($frac, '0');
        if ($int === '') {
            $int = '0';
        }
        if ($int === '0' && $frac === '') {
            $sign = '';
        }

        return $sign . $int . ($frac !== '' ? '.' . $frac : '');
    }

    private static function floatText($f)
    {
        for ($p = 1; $p <= 17; ++$p) {
            $t = sprintf('%.' . $p . 'G', $f);
            if ((float) $t === $f) {
                return $t;
            }
        }

        return sprintf('%.17G', $f);
    }

    /** A canonical decimal as the shop stores money: six decimals, rounded half up. */
    public static function money($canonical)
    {
        return self::scaled($canonical, 6);
    }

    /** A canonical decimal rounded half up to `scale` decimals, as a text. */
    public static function scaled($canonical, $scale)
    {
        $neg = $canonical !== '' && $canonical[0] === '-';
        $abs = $neg ? substr($canonical, 1) : $canonical;
        $parts = explode('.', $abs) + [1 => ''];
        $int = $parts[0];
        $frac = str_pad($parts[1], $scale + 1, '0');
        $keep = $int . substr($frac, 0, $scale);
        if ((int) $frac[$scale] >= 5) {
            $keep = self::incrementDigits($keep);
        }
        $keep = str_pad($keep, $scale + 1, '0', STR_PAD_LEFT);
        $out = ltrim(substr($keep, 0, strlen($keep) - $scale), '0');
        $out = ($out === '' ? '0' : $out) . ($scale > 0 ? '.' . substr($keep, -$scale) : '');
        $zero = trim(str_replace('.', '', $out), '0') === '';

        return ($neg && !$zero ? '-' : '') . $out;
    }

    private static function incrementDigits($digits)
    {
        $i = strlen($digits) - 1;
        while ($i >= 0) {
            if ($digits[$i] === '9') {
                $digits[$i] = '0';
                --$i;
                continue;
            }
            $digits[$i] = chr(ord($digits[$i]) + 1);

            return $digits;
        }

        return '1' . $digits;
    }

    /** Compares two canonical decimals: -1, 0 or 1. */
    public static function compareDecimal($a, $b)
    {
        $na = $a[0] === '-';
        $nb = $b[0] === '-';
        if ($na !== $nb) {
            return $na ? -1 : 1;
        }
        $pa = explode('.', ltrim($a, '-')) + [1 => ''];
        $pb = explode('.', ltrim($b, '-')) + [1 => ''];
        $c = strlen($pa[0]) - strlen($pb[0]);
        if ($c === 0) {
            $c = strcmp($pa[0], $pb[0]);
        }
        if ($c === 0) {
            $w = max(strlen($pa[1]), strlen($pb[1]));
            $c = strcmp(str_pad($pa[1], $w, '0'), str_pad($pb[1], $w, '0'));
        }
        $c = $c < 0 ? -1 : ($c > 0 ? 1 : 0);

        return $na ? -$c : $c;
    }

    /** The expect check for one field: the expected value against the stored one. */
    public static function same($kind, $expected, $stored)
    {
        if ($stored === null && $kind !== 'json') {
            return $expected === null;
        }
        if ($kind === 'json') {
            return self::jsonWithin($expected, $stored);
        }
        try {
            $e = self::read($kind, $expected);
        } catch (VrkBulkBadValue $x) {
            return false;
        }
        switch ($kind) {
            case 'ids':
                $a = array_values(array_unique(array_map('intval', $e)));
                $b = array_values(array_unique(array_map('intval', (array) $stored)));
                sort($a);
                sort($b);

                return $a === $b;
            case 'decimal':
                try {
                    return $e === self::decimal($stored);
                } catch (VrkBulkBadValue $x) {
                    return false;
                }
            case 'int':
                return is_numeric($stored) && $e === (int) $stored;
            case 'bool':
                return $e === (bool) $stored;
            default:
                return $e === (string) $stored;
        }
    }

    /** An expected JSON snapshot matches when each of its leaves equals the stored one. */
    public static function jsonWithin($expected, $stored)
    {
        if (is_array($expected) && (!$expected || array_keys($expected) !== range(0, count($expected) - 1))) {
            if (!is_array($stored)) {
                return $expected === [] && $stored === [];
            }
            foreach ($expected as $k => $v) {
                if (!array_key_exists($k, $stored) || !self::jsonWithin($v, $stored[$k])) {
                    return false;
                }
            }

            return true;
        }

        return $expected === $stored;
    }
}
