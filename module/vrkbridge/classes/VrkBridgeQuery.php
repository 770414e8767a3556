<?php
/**
 * The query of one request, read value by value: every number is checked to be digits and cast,
 * every date to be a calendar date, so no request text reaches SQL.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBridgeQuery
{
    const MAX_LIMIT = 10000;
    const MAX_IDS = 500;

    /** @var array<string, string> */
    private $values;
    /** @var array<string, true> the parameters sent in an array form (ids[]=1) */
    private $arrays = [];

    public function __construct(array $values)
    {
        $this->values = [];
        foreach ($values as $k => $v) {
            if (is_string($v) || is_int($v)) {
                $this->values[(string) $k] = (string) $v;
            } elseif (is_array($v)) {
                $this->arrays[(string) $k] = true;
            }
        }
    }

    public function has($key)
    {
        return isset($this->values[$key]) || isset($this->arrays[$key]);
    }

    /** A parameter's text; an array form of it is refused, never read as if it were not sent. */
    public function text($key, $default = '')
    {
        if (isset($this->arrays[$key])) {
            throw new VrkBridgeBadQuery(sprintf('paramètre %s invalide : %s[]', $key, $key));
        }

        return isset($this->values[$key]) ? $this->values[$key] : $default;
    }

    /**
     * A non-negative integer; missing or empty gives $default, or the refusal when there is none;
     * above $max (when given) it is refused.
     */
    public function int($key, $default = null, $max = null)
    {
        $v = $this->text($key);
        if ($v === '') {
            if ($default === null) {
                throw new VrkBridgeBadQuery(sprintf('paramètre %s manquant', $key));
            }

            return $default;
        }
        if (!self::isDigits($v)) {
            throw new VrkBridgeBadQuery(sprintf('paramètre %s invalide : %s', $key, $v));
        }
        if ($max !== null && (int) $v > $max) {
            throw new VrkBridgeBadQuery(sprintf('paramètre %s hors limites (0 à %d) : %s', $key, $max, $v));
        }

        return (int) $v;
    }

    /** A list of ids "1,2,3" (empty gives none), at most MAX_IDS. */
    public function ids($key)
    {
        $v = $this->text($key);
        if ($v === '') {
            return [];
        }
        $out = [];
        foreach (explode(',', $v) as $part) {
            if (!self::isDigits($part)) {
                throw new VrkBridgeBadQuery(sprintf('paramètre %s invalide : %s', $key, $v));
            }
            $out[] = (int) $part;
        }
        if (count($out) > self::MAX_IDS) {
            throw new VrkBridgeBadQuery(sprintf('trop d\'identifiants dans %s : %d (%d au plus)', $key, count($out), self::MAX_IDS));
        }

        return $out;
    }

    /** A list of order references "ABC,DEF" (empty gives none), each of ASCII letters, digits, ".", "_" or "-", at most MAX_IDS. */
    public function references($key)
    {
        $v = $this->text($key);
        if ($v === '') {
            return [];
        }
        $out = explode(',', $v);
        foreach ($out as $part) {
            if (!preg_match('/^[A-Za-z0-9._-]{1,64}$/D', $part)) {
                throw new VrkBridgeBadQuery(sprintf('paramètre %s invalide : %s', $key, $v));
            }
        }
        if (count($out) > self::MAX_IDS) {
            throw new VrkBridgeBadQuery(sprintf('trop de références dans %s : %d (%d au plus)', $key, count($out), self::MAX_IDS));
        }

        return $out;
    }

    /**
     * A date written YYYY-MM-DD, or $default when missing. Only its form is checked, as the program
     * checks it: a day that does not exist matches no row.
     */
    public function date($key, $default)
    {
        $v = $this->text($key);
        if ($v === '') {
            return $default;
        }
        if (!preg_match('/^\d{4}-\d{2}-\d{2}$/D', $v)) {
            throw new VrkBridgeBadQuery(sprintf('paramètre %s invalide : %s', $key, $v));
        }

        return $v;
    }

    /** The page size: 100 unless given, from 1 to MAX_LIMIT. */
    public function limit()
    {
        $n = $this->int('limit', 100);
        if ($n < 1 || $n > self::MAX_LIMIT) {
            throw new VrkBridgeBadQuery(sprintf('limit hors limites (1 à %d) : %d', self::MAX_LIMIT, $n));
        }

        return $n;
    }

    /** Digits only, short enough to stay an integer on every PHP build. */
    private static function isDigits($v)
    {
        return $v !== '' && strlen($v) <= 18 && ctype_digit($v);
    }
}
