<?php
/**
 * The change feed: one row per change of a product, category, order or customer, whatever made it
 * (back office, another module, the Webservice, an import, the module's own writes). Its id is the
 * program's cursor. Rows older than RETENTION_DAYS are trimmed; a cursor below the trimmed part
 * gets resync.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

class VrkBridgeChanges
{
    const FLOOR_KEY = 'VRKBRIDGE_FEED_FLOOR';
    /** The id the feed goes on from after an uninstall or a drop of its data (an uninstall keeps it). */
    const NEXT_KEY = 'VRKBRIDGE_FEED_NEXT';
    const RETENTION_DAYS = 30;
    /** One row in this many trims the old rows when it is written. */
    const TRIM_EVERY = 500;

    /** Rows written at once when a long process (an import) gathers this many. */
    const FLUSH_AT = 200;

    /** @var array<string, array> the changes of this process not written yet, the latest last */
    private static $pending = [];
    private static $registered = false;

    /**
     * Maps an object PrestaShop saved to the entity the program follows: a combination, a stock,
     * an image or a specific price is its product's change; an address its customer's; an order's
     * state, carrier (tracking), lines, invoice or credit slip its order's.
     */
    public static function fromObject($object, $action)
    {
        if (!is_object($object) || empty($object->id)) {
            return;
        }
        $delete = $action === 'delete';
        foreach ([['Product', 'product', null], ['Category', 'category', null], ['Customer', 'customer', null],
                  ['Order', 'order', null]] as $m) {
            if ($object instanceof $m[0]) {
                self::log($m[1], (int) $object->id, $delete ? 'delete' : 'upsert');

                return;
            }
        }
        foreach ([['Combination', 'product', 'id_product'], ['StockAvailable', 'product', 'id_product'],
                  ['Image', 'product', 'id_product'], ['SpecificPrice', 'product', 'id_product'],
                  ['Address', 'customer', 'id_customer'], ['OrderHistory', 'order', 'id_order'],
                  ['OrderCarrier', 'order', 'id_order'], ['OrderDetail', 'order', 'id_order'],
                  ['OrderInvoice', 'order', 'id_order'], ['OrderSlip', 'order', 'id_order']] as $m) {
            if (class_exists($m[0], false) && $object instanceof $m[0]) {
                $owner = isset($object->{$m[2]}) ? (int) $object->{$m[2]} : 0;
                if ($owner > 0) {
                    self::log($m[1], $owner);
                }

                return;
            }
        }
    }

    /**
     * Notes a change; the rows are written when the process ends (or FLUSH_AT are pending), after
     * whatever made the change is in the database, so a reader between the two finds it later, and
     * the several hooks of one save give one row. The latest op of an entity wins.
     */
    public static function log($entity, $id, $op = 'upsert')
    {
        $key = $entity . ':' . (int) $id;
        unset(self::$pending[$key]);
        self::$pending[$key] = [$entity, (int) $id, $op === 'delete' ? 'delete' : 'upsert'];
        if (!self::$registered) {
            self::$registered = true;
            register_shutdown_function([__CLASS__, 'flush']);
        }
        if (count(self::$pending) >= self::FLUSH_AT) {
            self::flush();
        }
    }

    /** Writes the pending rows in one statement, then trims once in TRIM_EVERY writes. */
    public static function flush()
    {
        if (!self::$pending) {
            return;
        }
        $now = date('Y-m-d H:i:s');
        $values = [];
        foreach (self::$pending as $row) {
            $values[] = "('" . pSQL($row[0]) . "', " . (int) $row[1] . ", '" . $row[2] . "', '" . $now . "')";
        }
        self::$pending = [];
        $db = Db::getInstance();
        $db->execute('INSERT INTO ' . _DB_PREFIX_ . 'vrk_change (entity, entity_id, op, date_add) VALUES ' . implode(', ', $values));
        // the first id of a multi-row insert; the ids follow it
        $first = (int) $db->Insert_ID();
        $last = $first + count($values) - 1;
        if ($first > 0 && (int) floor($last / self::TRIM_EVERY) !== (int) floor(($first - 1) / self::TRIM_EVERY)) {
            self::trim();
        }
    }

    /** Rows [entity, id, op] written now in one insert: the bulk write's, inside its transaction. */
    public static function logMany(array $changes)
    {
        $values = [];
        $now = date('Y-m-d H:i:s');
        foreach ($changes as $c) {
            $values[] = '(\'' . pSQL($c[0]) . '\', ' . (int) $c[1] . ', \'' . ($c[2] === 'delete' ? 'delete' : 'upsert') . '\', \'' . $now . '\')';
        }
        foreach (array_chunk($values, 500) as $chunk) {
            Db::getInstance()->execute('INSERT INTO ' . _DB_PREFIX_ . 'vrk_change (entity, entity_id, op, date_add) VALUES ' . implode(',', $chunk), false);
        }
    }

    /**
     * The floor at install. A first install starts at 0. When the module was here before (an id
     * kept by its uninstall or by a drop of its data, or rows left in the table), what the shop
     * did while it was away was seen by nobody: the floor goes above every id given so far, so
     * every cursor held before answers resync, and the new rows' ids come after it.
     */
    public static function initFloor()
    {
        if (Configuration::getGlobalValue(self::FLOOR_KEY) !== false) {
            return true; // an upgrade: the feed goes on as it was
        }
        $next = max((int) Configuration::getGlobalValue(self::NEXT_KEY), self::maxId() + 1);
        if ($next <= 1) {
            return Configuration::updateGlobalValue(self::FLOOR_KEY, 0);
        }
        // MariaDB and MySQL keep the higher of this and the table's own counter
        Db::getInstance()->execute('ALTER TABLE `' . _DB_PREFIX_ . 'vrk_change` AUTO_INCREMENT = ' . ($next + 1));

        return Configuration::updateGlobalValue(self::FLOOR_KEY, $next);
    }

    /** Keeps the id the feed must go on from, for an install to come. */
    public static function keepNext()
    {
        $next = max((int) Configuration::getGlobalValue(self::NEXT_KEY), self::maxId() + 1, self::floor() + 1);
        Configuration::updateGlobalValue(self::NEXT_KEY, $next);
    }

    private static function maxId()
    {
        return (int) Db::getInstance()->getValue('SELECT MAX(id_vrk_change) FROM ' . _DB_PREFIX_ . 'vrk_change', false);
    }

    public static function floor()
    {
        return (int) Configuration::getGlobalValue(self::FLOOR_KEY);
    }

    /** The newest id, which a reader holds after a full copy. */
    public static function head()
    {
        $max = (int) Db::getInstance()->getValue('SELECT MAX(id_vrk_change) FROM ' . _DB_PREFIX_ . 'vrk_change');

        return max($max, self::floor());
    }

    /** Drops the rows past the retention and raises the floor to the last one dropped. */
    public static function trim($days = self::RETENTION_DAYS)
    {
        $db = Db::getInstance();
        $last = (int) $db->getValue('SELECT MAX(id_vrk_change) FROM ' . _DB_PREFIX_ . 'vrk_change
            WHERE date_add < DATE_SUB(NOW(), INTERVAL ' . (int) $days . ' DAY)');
        if ($last > 0) {
            $db->execute('DELETE FROM ' . _DB_PREFIX_ . 'vrk_change WHERE id_vrk_change <= ' . $last);
            if ($last > self::floor()) {
                Configuration::updateGlobalValue(self::FLOOR_KEY, $last);
            }
        }
    }

    /** The rows after $cursor, at most $limit, as the program pages them. */
    public static function page($cursor, $limit)
    {
        $floor = self::floor();
        $head = self::head();
        // below the trimmed rows, or above every id given (a feed that lost its table, a shop
        // restored from a backup): the changes since the cursor cannot be told
        if ($cursor < $floor || $cursor > $head) {
            return VrkBridgeJson::encode(['changes' => [], 'nextCursor' => $head, 'resync' => true, 'hasMore' => false]);
        }
        $rows = [];
        $last = null;
        $more = false;
        VrkBridgeShop::each('SELECT id_vrk_change, entity, entity_id, op FROM ' . _DB_PREFIX_ . 'vrk_change
            WHERE id_vrk_change > ' . (int) $cursor . ' ORDER BY id_vrk_change LIMIT ' . ((int) $limit + 1),
            function ($r) use (&$rows, &$last, &$more, $limit) {
                if (count($rows) >= $limit) {
                    $more = true;

                    return;
                }
                $last = (int) $r['id_vrk_change'];
                $rows[] = '{"id":' . $last . ',"entity":' . VrkBridgeJson::encode($r['entity'])
                    . ',"entityId":' . (int) $r['entity_id'] . ',"op":' . VrkBridgeJson::encode($r['op']) . '}';
            });
        $next = $last !== null ? $last : $head;

        return '{"changes":[' . implode(',', $rows) . '],"nextCursor":' . (int) $next
            . ',"resync":false,"hasMore":' . ($more ? 'true' : 'false') . '}';
    }
}
