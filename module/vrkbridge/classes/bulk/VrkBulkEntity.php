<?php
/**
 * What every entity of the bulk write shares: the field-table row procedure (unknown fields,
 * bad values, expect, then the writes) and the SQL helpers.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

abstract class VrkBulkEntity
{
    /** @var VrkBulkContext */
    protected $ctx;
    /** @var array per entity id, what the batch read under its lock (kept up to date by the writes) */
    protected $state = [];
    private $saved;

    public function __construct(VrkBulkContext $ctx)
    {
        $this->ctx = $ctx;
    }

    /** Locks and reads the batch's rows (SELECT … FOR UPDATE), in id order. */
    abstract public function lock(array $ids);

    /** Writes one row; a creation answers its new id. */
    abstract public function row($id, array $set, array $expect, $force);

    /**
     * Whether the row only writes columns whose every check is done before anything is written
     * (then it writes nothing itself: flush writes what the plain rows left, together).
     */
    public function plain($id, array $set)
    {
        return false;
    }

    /** Writes what the plain rows so far left (a failure throws: the batch rolls back). */
    public function flush()
    {
    }

    public function begin($id)
    {
        $this->saved = $this->state;
        $this->ctx->beginRow();
    }

    public function commit()
    {
        $this->saved = null;
        $this->ctx->commitRow();
    }

    public function rollback()
    {
        $this->state = $this->saved;
        $this->ctx->rollbackRow();
    }

    /**
     * The row procedure over a field table [name => [kind, get, put]]: unknown fields and bad
     * values are errors, an expect that differs is a conflict carrying the stored values of the
     * fields sent, then each value is written in the table's order.
     */
    protected function applyFields(array $fields, array $set, array $expect, $force)
    {
        foreach (array_merge(array_keys($set), array_keys($expect)) as $k) {
            if (!isset($fields[$k])) {
                throw new VrkBulkRowError('champ inconnu : ' . $k);
            }
        }
        $values = [];
        foreach ($set as $k => $v) {
            try {
                $values[$k] = VrkBulkValue::read($fields[$k][0], $v);
            } catch (VrkBulkBadValue $e) {
                throw new VrkBulkRowError('valeur invalide pour ' . $k . ' : ' . self::json($v));
            }
        }
        if (!$force) {
            $this->checkExpect($fields, array_keys($set), $expect);
        }
        foreach ($fields as $k => $f) {
            if (array_key_exists($k, $values)) {
                call_user_func($f[2], $values[$k]);
            }
        }
    }

    protected function checkExpect(array $fields, array $sent, array $expect)
    {
        foreach ($expect as $k => $v) {
            if (!VrkBulkValue::same($fields[$k][0], $v, call_user_func($fields[$k][1]))) {
                $current = [];
                foreach (array_unique(array_merge($sent, array_keys($expect))) as $name) {
                    if (isset($fields[$name])) {
                        $current[$name] = call_user_func($fields[$name][1]);
                    }
                }

                // no message: the program words a conflict from `current` itself
                throw new VrkBulkConflict(null, $current);
            }
        }
    }

    public static function json($v)
    {
        return json_encode($v, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES);
    }

    public static function t($table)
    {
        return '`' . _DB_PREFIX_ . $table . '`';
    }

    public static function idList(array $ids)
    {
        return $ids ? implode(',', array_map('intval', $ids)) : '0';
    }

    /** Rows of a query read without the query cache, so what the batch reads is what it locked. */
    public static function rows($sql)
    {
        $r = Db::getInstance()->executeS($sql, true, false);
        if ($r === false) {
            // a lock wait or a deadlock is not "no rows"
            VrkBulkDbError::raise();
        }

        return is_array($r) ? $r : [];
    }

    /** One row read under its lock (Db::getRow would put its LIMIT after FOR UPDATE); false when none. */
    public static function lockedRow($sql)
    {
        $r = Db::getInstance()->executeS($sql . ' LIMIT 1 FOR UPDATE', true, false);
        if ($r === false) {
            VrkBulkDbError::raise();
        }

        return is_array($r) && $r ? $r[0] : false;
    }

    public static function exec($sql)
    {
        if (!Db::getInstance()->execute($sql, false)) {
            VrkBulkDbError::raise();
        }
    }

    public static function q($text, $html = false)
    {
        return '\'' . pSQL($text, $html) . '\'';
    }

    /** The stored value of a boolean column as the reads give it. */
    public static function b($v)
    {
        return (bool) (int) $v;
    }
}
