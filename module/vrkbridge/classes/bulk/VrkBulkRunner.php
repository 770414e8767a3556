<?php
/**
 * The bulk write: one transaction per batch, the batch's rows locked before their expected
 * values are compared, one result per row in row order. A row that fails is rolled back to
 * its savepoint, so it leaves nothing behind while the rows before and after it stand; a
 * worker killed mid-batch leaves nothing at all (the transaction never commits). A plain row
 * (its handler checks everything before it writes, and writes only columns) runs no statement
 * that writes and needs no savepoint: the handler writes the plain rows together, in a few
 * statements, before the next row that is not plain and before the commit.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

require_once __DIR__ . '/VrkBulkBadValue.php';
require_once __DIR__ . '/VrkBulkRowError.php';
require_once __DIR__ . '/VrkBulkConflict.php';
require_once __DIR__ . '/VrkBulkRefused.php';
require_once __DIR__ . '/VrkBulkValue.php';
require_once __DIR__ . '/VrkBulkContext.php';
require_once __DIR__ . '/VrkBulkEntity.php';
require_once __DIR__ . '/VrkBulkProducts.php';
require_once __DIR__ . '/VrkBulkProductCreate.php';
require_once __DIR__ . '/VrkBulkProductImages.php';
require_once __DIR__ . '/VrkBulkOrders.php';
require_once __DIR__ . '/VrkBulkCustomers.php';
require_once __DIR__ . '/VrkBulkGroups.php';
require_once __DIR__ . '/VrkBulkCategories.php';
require_once __DIR__ . '/VrkBulkCartRules.php';
require_once __DIR__ . '/VrkBridgeLocks.php';

class VrkBulkRunner
{
    const MAX_ROWS = 500;
    const ENTITIES = ['product', 'category', 'order', 'customer', 'group', 'cart_rule'];

    /**
     * The request body as sent, checked: a refused body throws VrkBulkRefused (400 or 413).
     *
     * @return array the decoded request
     */
    public static function parse($body)
    {
        $req = json_decode((string) $body, true);
        if (!is_array($req) || !isset($req['entity']) || !is_string($req['entity'])
            || !isset($req['rows']) || !is_array($req['rows'])
            || ($req['rows'] && array_keys($req['rows']) !== range(0, count($req['rows']) - 1))) {
            throw new VrkBulkRefused(400, 'corps vrk_bulk invalide : entity et rows attendus');
        }
        if (!in_array($req['entity'], self::ENTITIES, true)) {
            throw new VrkBulkRefused(400, 'entité inconnue : ' . $req['entity']);
        }
        if (count($req['rows']) > self::MAX_ROWS) {
            throw new VrkBulkRefused(413, 'trop de lignes : ' . count($req['rows']) . ' (' . self::MAX_ROWS . ' au plus)');
        }

        return $req;
    }

    /** @return array {results, rows} */
    public static function run(array $req)
    {
        $ctx = new VrkBulkContext(isset($req['station']) && is_string($req['station']) ? $req['station'] : null);
        $handler = self::handler($req['entity'], $ctx);
        $db = Db::getInstance();
        $results = [];
        self::begin($db);
        try {
            $valid = [];
            foreach ($req['rows'] as $row) {
                if (is_array($row) && isset($row['id']) && is_int($row['id']) && $row['id'] >= 0) {
                    $valid[] = $row['id'];
                }
            }
            // every row of the batch locked at once, in id order, before any expect is read
            $handler->lock(array_values(array_unique($valid)));
            foreach ($req['rows'] as $i => $row) {
                $plain = self::plain($handler, $row);
                if (!$plain) {
                    // what the plain rows before left for the batch's statements is written first
                    $handler->flush();
                }
                $results[] = self::row($db, $handler, $row, $plain);
                // a plain row runs no statement that writes, so no module's commit can have come
                if (!$plain && !self::open($db)) {
                    // a module's hook committed (a TRUNCATE of its cache, an implicit commit): the
                    // rows so far stand; the rest go on in a new transaction, locked again
                    self::begin($db);
                    $rest = [];
                    foreach (array_slice($req['rows'], $i + 1) as $r) {
                        if (is_array($r) && isset($r['id']) && is_int($r['id']) && $r['id'] >= 0) {
                            $rest[] = $r['id'];
                        }
                    }
                    $ctx->flushChanges();
                    $handler->lock(array_values(array_unique($rest)));
                }
            }
            $handler->flush();
            $ctx->flushChanges();
            if (!$db->execute('COMMIT')) {
                throw new RuntimeException('vrk_bulk : validation de la transaction impossible');
            }
        } catch (Exception $e) {
            $db->execute('ROLLBACK');
            throw $e;
        }
        // what listens to the shop hears of the writes once they stand
        $ctx->afterCommit();

        return ['results' => $results, 'rows' => $ctx->productRows()];
    }

    private static function begin($db)
    {
        if (!$db->execute('START TRANSACTION', false)) {
            throw new RuntimeException('vrk_bulk : transaction impossible');
        }
    }

    /** Whether the batch's transaction is still open (MariaDB and MySQL 5.7+ tell it). */
    private static function open($db)
    {
        $v = $db->getValue('SELECT @@in_transaction', false);

        return $v === false || (int) $v === 1;
    }

    /** Whether the handler takes the row as plain: it writes nothing until its flush. */
    private static function plain($handler, $row)
    {
        return is_array($row) && isset($row['id']) && is_int($row['id']) && $row['id'] >= 0
            && isset($row['set']) && is_array($row['set']) && $handler->plain($row['id'], $row['set']);
    }

    /**
     * Back to the row's savepoint; false when a hook's implicit commit already made the row stand.
     * A plain row has written nothing and has no savepoint: forgetting what it left is enough.
     */
    private static function undo($db, $handler, $plain)
    {
        $handler->rollback();
        if ($plain) {
            return true;
        }
        if (!self::open($db)) {
            return false;
        }
        $db->execute('ROLLBACK TO SAVEPOINT vrk_row', false);

        return true;
    }

    private static function handler($entity, VrkBulkContext $ctx)
    {
        switch ($entity) {
            case 'product':
                return new VrkBulkProducts($ctx);
            case 'order':
                return new VrkBulkOrders($ctx);
            case 'customer':
                return new VrkBulkCustomers($ctx);
            case 'group':
                return new VrkBulkGroups($ctx);
            case 'category':
                return new VrkBulkCategories($ctx);
        }

        return new VrkBulkCartRules($ctx);
    }

    private static function row($db, $handler, $row, $plain)
    {
        $id = is_array($row) && isset($row['id']) ? $row['id'] : null;
        if (!is_int($id) || $id < 0) {
            return self::result(0, 'error', 'ligne invalide : id attendu');
        }
        if (!isset($row['set']) || !is_array($row['set']) || ($row['set'] && array_keys($row['set']) === range(0, count($row['set']) - 1))) {
            return self::result($id, 'error', 'ligne invalide : set attendu');
        }
        $expect = isset($row['expect']) && is_array($row['expect']) ? $row['expect'] : [];
        $force = isset($row['force']) && $row['force'] === true;
        if (!$plain) {
            $db->execute('SAVEPOINT vrk_row', false);
        }
        $handler->begin($id);
        try {
            $made = $handler->row($id, $row['set'], $expect, $force);
            // no RELEASE: the next row's SAVEPOINT of the same name replaces this one (MariaDB, MySQL)
            $handler->commit();

            return self::result(is_int($made) ? $made : $id, 'ok', null);
        } catch (VrkBulkConflict $c) {
            $undone = self::undo($db, $handler, $plain);

            return self::result($id, 'conflict', self::cut($c->hasMessage ? $c->getMessage() : null, $undone), $c->current);
        } catch (VrkBulkRowError $e) {
            $undone = self::undo($db, $handler, $plain);

            return self::result($id, 'error', self::cut($e->getMessage(), $undone));
        } catch (VrkBulkBadValue $e) {
            $undone = self::undo($db, $handler, $plain);

            return self::result($id, 'error', self::cut('valeur invalide', $undone));
        } catch (PrestaShopException $e) {
            // a check of PrestaShop's own classes: this row is refused, the batch goes on
            $undone = self::undo($db, $handler, $plain);

            return self::result($id, 'error', self::cut('refusé par PrestaShop : ' . $e->getMessage(), $undone));
        }
    }

    /** A failed row that a module's commit left partly written says so. */
    private static function cut($message, $undone)
    {
        if ($undone) {
            return $message;
        }

        return ($message === null ? '' : $message . ' ; ') . 'écrite en partie : un module de la boutique a validé la transaction';
    }

    private static function result($id, $status, $message, $current = null)
    {
        return ['id' => $id, 'status' => $status, 'message' => $message, 'current' => $current];
    }
}
