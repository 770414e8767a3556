<?php
/**
 * The query of one request, read value by value: every number is checked to be digits and cast,
 * every date to be a calendar date, so no request text reaches SQL.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

/** A bad query value: answered 200 with {"error": …}, as the program reads it. */
class VrkBridgeBadQuery extends Exception
{
}

/** A refused request (a bulk body, a wrong method): answered with its status and {"message": …}. */
class VrkBridgeRefusal extends Exception
{
    public $status;

    public function __construct($status, $message)
    {
        parent::__construct($message);
        $this->status = (int) $status;
    }
}

class VrkBridgeQuery
{
    const MAX_LIMIT = 10000;
    const MAX_IDS = 500;

    /** @var array<string, string> */
    private $values;

    public function __construct(array $values)
    {
        $this->values = [];
        foreach ($values as $k => $v) {
            if (is_string($v) || is_int($v)) {
                $this->values[(string) $k] = (string) $v;
            }
        }
    }

    public function has($key)
    {
        return isset($this->values[$key]);
    }

    public function text($key, $default = '')
    {
        return isset($this->values[$key]) ? $this->values[$key] : $default;
    }

    /** A non-negative integer; missing or empty gives $default, or the refusal when there is none. */
    public function int($key, $default = null)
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
