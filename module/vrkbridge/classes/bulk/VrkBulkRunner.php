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
require_once __DIR__ . '/VrkBulkDbError.php';
require_once __DIR__ . '/VrkBulkMedia.php';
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
     * Objects and arrays a body may hold: PHP builds every one of them while decoding, so a body
     * of a million empty rows would exhaust the host's memory before the row count is read.
     */
    const MAX_NODES = 100000;

    /**
     * The request body as sent, checked: a refused body throws VrkBulkRefused (400 or 413).
     *
     * @return array the decoded request
     */
    public static function parse($body)
    {
        $body = (string) $body;
        $nodes = self::nodes($body);
        if ($nodes > self::MAX_NODES) {
            throw new VrkBulkRefused(413, 'corps vrk_bulk trop grand : ' . $nodes . ' objets et listes (' . self::MAX_NODES . ' au plus)');
        }
        $req = json_decode($body, true);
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

    /** The objects and arrays of a JSON text, counted outside its strings. */
    public static function nodes($body)
    {
        $bare = preg_replace('/"(?:[^"\\\\]++|\\\\.)*+"/s', '', $body);
        if ($bare === null) {
            // the pattern gave up (the text is no JSON the program writes): count it all
            $bare = $body;
        }

        return substr_count($bare, '{') + substr_count($bare, '[');
    }

    /** @return array {results, rows} */
    public static function run(array $req)
    {
        $ctx = new VrkBulkContext(isset($req['station']) && is_string($req['station']) ? $req['station'] : null);
        $handler = self::handler($req['entity'], $ctx);
        // every picture of the batch fetched and checked before its transaction, so no row lock
        // waits on a remote server
        $ctx->media = VrkBulkMedia::prefetch($req['entity'], $req['rows']);
        try {
            return self::batch(Db::getInstance(), $ctx, $handler, $req['rows']);
        } finally {
            $ctx->media->clear();
        }
    }

    private static function batch($db, VrkBulkContext $ctx, $handler, array $rows)
    {
        $results = [];
        // the first row of the open transaction: those before stand (a module committed them)
        $since = 0;
        try {
            self::begin($db);
            // every row of the batch locked at once, in id order, before any expect is read
            $handler->lock(self::ids($rows));
            foreach ($rows as $i => $row) {
                $plain = self::plain($handler, $row);
                if (!$plain) {
                    // what the plain rows before left for the batch's statements is written first
                    $handler->flush();
                }
                $results[] = self::row($db, $ctx, $handler, $row, $plain);
                // a plain row runs no statement that writes, so no module's commit can have come
                if (!$plain && !self::open($db)) {
                    // a module's hook committed (a TRUNCATE of its cache, an implicit commit): the
                    // rows so far stand; the rest go on in a new transaction, locked again
                    self::begin($db);
                    $since = $i + 1;
                    $ctx->flushChanges();
                    $handler->lock(self::ids(array_slice($rows, $i + 1)));
                }
            }
            $handler->flush();
            $ctx->flushChanges();
            if (!$db->execute('COMMIT', false)) {
                VrkBulkDbError::raise();
            }
        } catch (Exception $e) {
            return self::interrupted($db, $rows, $results, $since, $e);
        } catch (Throwable $e) {
            return self::interrupted($db, $rows, $results, $since, $e);
        }
        // what listens to the shop hears of the writes once they stand
        $ctx->afterCommit();

        return ['results' => $results, 'rows' => $ctx->productRows()];
    }

    /**
     * The batch's transaction could not go on (a deadlock undid it, its rows could not be locked,
     * its last writes or its commit failed): it is rolled back whole. When nothing of it stood
     * before, nothing is applied (503, sent again later); after a module's commit the rows before
     * it stand and the others are answered as not written.
     */
    private static function interrupted($db, array $rows, array $results, $since, $e)
    {
        $db->execute('ROLLBACK', false);
        $busy = self::busy($db, $e);
        if (!$busy && !($e instanceof VrkBridgeNotApplied)) {
            VrkBridgeAnswer::log($e, 'vrk_bulk');
        }
        $why = $e instanceof VrkBridgeNotApplied ? $e->getMessage() : ($busy === VrkBulkDbError::DEADLOCK
            ? 'la base de la boutique a annulé le lot (interblocage)'
            : ($busy ? 'lignes occupées par la boutique' : VrkBridgeAnswer::shopFault()));
        if ($since === 0) {
            if ($busy || $e instanceof VrkBridgeNotApplied) {
                throw new VrkBridgeNotApplied(VrkBridgeNotApplied::LATER, $why . ' : rien n\'est écrit, renvoyez le lot');
            }
            throw $e;
        }
        $out = array_slice($results, 0, $since);
        foreach (array_slice($rows, $since) as $row) {
            $out[] = self::result(is_array($row) && isset($row['id']) && is_int($row['id']) ? $row['id'] : 0, 'error',
                'non écrite : ' . $why . ', réessayez');
        }

        return ['results' => $out, 'rows' => []];
    }

    /** The lock wait or deadlock a failure met (its number), or 0. */
    private static function busy($db, $e)
    {
        $n = $e instanceof VrkBulkDbError ? $e->errno : (int) $db->getNumberError();

        return $n === VrkBulkDbError::LOCK_WAIT || $n === VrkBulkDbError::DEADLOCK ? $n : 0;
    }

    /** @return int[] the ids of the rows that name one, once each */
    private static function ids(array $rows)
    {
        $ids = [];
        foreach ($rows as $r) {
            if (is_array($r) && isset($r['id']) && is_int($r['id']) && $r['id'] >= 0) {
                $ids[] = $r['id'];
            }
        }

        return array_values(array_unique($ids));
    }

    private static function begin($db)
    {
        if (!$db->execute('START TRANSACTION', false)) {
            VrkBulkDbError::raise();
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

    private static function row($db, VrkBulkContext $ctx, $handler, $row, $plain)
    {
        $id = is_array($row) && isset($row['id']) ? $row['id'] : null;
        if (!is_int($id) || $id < 0) {
            return self::result(0, 'error', 'ligne invalide : id attendu');
        }
        if (!isset($row['set']) || !is_array($row['set']) || ($row['set'] && array_keys($row['set']) === range(0, count($row['set']) - 1))) {
            return self::result($id, 'error', 'ligne invalide : set attendu');
        }
        $expect = isset($row['expect']) ? $row['expect'] : [];
        if (!is_array($expect) || ($expect && array_keys($expect) === range(0, count($expect) - 1))) {
            // an expect that cannot be compared would leave the write unchecked
            return self::result($id, 'error', 'ligne invalide : expect doit être un objet');
        }
        $force = isset($row['force']) && $row['force'] === true;
        if (!$plain && !$db->execute('SAVEPOINT vrk_row', false)) {
            VrkBulkDbError::raise();
        }
        $handler->begin($id);
        try {
            $made = $handler->row($id, $row['set'], $expect, $force);
            // no RELEASE: the next row's SAVEPOINT of the same name replaces this one (MariaDB, MySQL)
            $handler->commit();

            return self::result(is_int($made) ? $made : $id, 'ok', null);
        } catch (VrkBulkConflict $c) {
            self::deadlocked($db, $c);
            $undone = self::undo($db, $handler, $plain);

            return self::result(self::answered($ctx, $id, $undone), 'conflict', self::cut($c->hasMessage ? $c->getMessage() : null, $undone), $c->current);
        } catch (VrkBulkRowError $e) {
            return self::failed($db, $ctx, $handler, $id, $plain, $e->getMessage(), $e);
        } catch (VrkBulkBadValue $e) {
            return self::failed($db, $ctx, $handler, $id, $plain, 'valeur invalide', $e);
        } catch (Exception $e) {
            return self::failed($db, $ctx, $handler, $id, $plain, null, $e);
        } catch (Throwable $e) {
            // a PHP Error (a TypeError of an image library…) is this row's error too
            return self::failed($db, $ctx, $handler, $id, $plain, null, $e);
        }
    }

    /**
     * A row that failed: back to its savepoint, answered with its error. A text of the module's
     * own for what is no refusal of the module or of PrestaShop's classes, the failure itself
     * going to PrestaShop's log.
     */
    private static function failed($db, VrkBulkContext $ctx, $handler, $id, $plain, $message, $e)
    {
        self::deadlocked($db, $e);
        $lockWait = self::busy($db, $e) === VrkBulkDbError::LOCK_WAIT;
        $undone = self::undo($db, $handler, $plain);
        if ($message === null) {
            if ($lockWait) {
                $message = 'ligne occupée par la boutique, réessayez';
            } elseif ($e instanceof PrestaShopException && !($e instanceof PrestaShopDatabaseException)) {
                // a check of PrestaShop's own classes: this row is refused, the batch goes on
                $message = 'refusé par PrestaShop : ' . $e->getMessage();
            } else {
                VrkBridgeAnswer::log($e, 'vrk_bulk row ' . $id);
                $message = 'erreur de la boutique sur cette ligne : détail dans son journal, requête ' . VrkBridgeAnswer::requestId();
            }
        }

        return self::result(self::answered($ctx, $id, $undone), 'error', self::cut($message, $undone));
    }

    /** A deadlock undid the whole transaction: the batch cannot answer any row as written. */
    private static function deadlocked($db, $e)
    {
        if (self::busy($db, $e) === VrkBulkDbError::DEADLOCK) {
            throw new VrkBulkDbError(VrkBulkDbError::DEADLOCK, 'vrk_bulk : deadlock');
        }
    }

    /** The id a failed row answers: the object it made when that stays (a retry completes it). */
    private static function answered(VrkBulkContext $ctx, $id, $undone)
    {
        if ($ctx->existing !== null) {
            return $ctx->existing;
        }

        return !$undone && $ctx->made !== null ? $ctx->made : $id;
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
