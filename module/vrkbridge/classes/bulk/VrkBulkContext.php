<?php
/**
 * The bulk request's context (shop, languages, station): the change feed rows and hooks of the
 * batch, the work left for after the commit, and the client keys of creations.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkContext
{
    /** @var string|null */
    public $station;
    /** @var int */
    public $shopId;
    /** @var int */
    public $langId;
    /** @var int[] */
    public $langIds = [];
    /** @var bool the default shop also keeps its values in the main tables */
    public $defaultShop;
    /** @var VrkBulkMedia the batch's pictures, fetched before its transaction */
    public $media;
    /** @var int|null what the current row created, once it exists (its id answers a later failure) */
    public $made;
    /** @var int|null an object made by an earlier request that the current row goes on with */
    public $existing;
    private $changes = [];
    private $hooks = [];
    private $after = [];
    private $products = [];
    private $rowProducts = [];

    public function __construct($station)
    {
        $this->station = $station !== '' ? $station : null;
        // the shop and language the reads serve, so a write compares and writes what the grid shows
        $this->shopId = VrkBridgeShop::id();
        $this->langId = VrkBridgeShop::langId();
        foreach (VrkBridgeShop::languages() as $l) {
            $this->langIds[] = $l['id'];
        }
        if (!in_array($this->langId, $this->langIds, true)) {
            $this->langIds[] = $this->langId;
        }
        $this->defaultShop = $this->shopId === (int) Configuration::get('PS_SHOP_DEFAULT');
    }

    /** A change feed row for the batch (written once per entity, inside the transaction). */
    public function change($entity, $id, $op = 'upsert')
    {
        $this->changes[$entity . ':' . (int) $id] = [$entity, (int) $id, $op];
        if ($entity === 'product' && $op === 'upsert') {
            $this->products[(int) $id] = true;
        }
    }

    /** The product written by the current row (its row comes back); forgotten if the row fails. */
    public function productTouched($id)
    {
        $this->rowProducts[(int) $id] = true;
    }

    public function beginRow()
    {
        $this->made = null;
        $this->existing = null;
        $this->rowMark = [$this->changes, $this->hooks, $this->after, $this->products];
    }

    public function rollbackRow()
    {
        list($this->changes, $this->hooks, $this->after, $this->products) = $this->rowMark;
        $this->rowProducts = [];
    }

    public function commitRow()
    {
        foreach ($this->rowProducts as $id => $x) {
            $this->products[$id] = true;
        }
        $this->rowProducts = [];
    }

    private $rowMark = [[], [], [], []];

    /**
     * A hook fired once the batch stands, to every module but this one (whose own feed rows
     * the batch writes itself). $args is a callable, so objects are built only when some
     * module listens.
     */
    public function hook($name, $args, $once = null)
    {
        if ($once === null) {
            $this->hooks[] = [$name, $args];
        } else {
            // once per entity and batch: the listeners read the entity as the batch left it
            $this->hooks[$name . ':' . $once] = [$name, $args];
        }
    }

    /** Work done after the commit (the search index, caches). */
    public function after($key, $fn)
    {
        $this->after[$key] = $fn;
    }

    public function flushChanges()
    {
        if ($this->changes) {
            VrkBridgeChanges::logMany(array_values($this->changes));
        }
        $this->changes = [];
        $this->rowMark[0] = [];
    }

    public function afterCommit()
    {
        foreach ($this->after as $fn) {
            $fn();
        }
        $self = (int) Module::getModuleIdByName('vrkbridge');
        $listeners = [];
        foreach ($this->hooks as $h) {
            list($name, $args) = $h;
            if (!isset($listeners[$name])) {
                $listeners[$name] = [];
                $list = Hook::getHookModuleExecList($name);
                foreach (is_array($list) ? $list : [] as $m) {
                    if ((int) $m['id_module'] !== $self) {
                        $listeners[$name][] = (int) $m['id_module'];
                    }
                }
            }
            if (!$listeners[$name]) {
                continue;
            }
            $params = $args();
            foreach ($listeners[$name] as $idModule) {
                Hook::exec($name, $params, $idModule);
            }
        }
    }

    /** @return array the written products as the reads serve them, in the order first written */
    public function productRows()
    {
        if (!$this->products) {
            return [];
        }

        return WebserviceSpecificManagementVrkProducts::encodedRows(array_keys($this->products));
    }

    /**
     * The entity a client key made: [kind, id, made in part] or null. A key longer than its column
     * is refused here, before anything is made under it.
     */
    public function clientKey($key, $max = 191)
    {
        if (!is_string($key) || $key === '') {
            return null;
        }
        if (strlen($key) > $max) {
            throw new VrkBulkRowError('clientKey trop long : ' . strlen($key) . ' octets (' . $max . ' au plus)');
        }
        $row = VrkBulkEntity::lockedRow('SELECT `kind`, `entity_id` FROM `' . _DB_PREFIX_ . 'vrk_client_key`
            WHERE `client_key` = \'' . pSQL($key) . '\'');
        if (!$row) {
            return null;
        }
        $partial = substr($row['kind'], -1) === self::PARTIAL;

        return [$partial ? substr($row['kind'], 0, -1) : $row['kind'], (int) $row['entity_id'], $partial];
    }

    /** The mark of a key whose object exists but whose creation did not finish. */
    const PARTIAL = '+';

    /**
     * A creation's checks before it makes anything: the id its key made when the same creation
     * comes again (a retry), else null once the creation names what it makes.
     */
    public function madeBefore($key, $kind, array $doc)
    {
        $known = $this->clientKey($key);
        if ($known && $known[0] === $kind) {
            return $known[1];
        }
        if ($known) {
            throw new VrkBulkRowError('clientKey déjà utilisé : ' . $key);
        }
        if (!isset($doc['name']) || !is_string($doc['name']) || $doc['name'] === '') {
            throw new VrkBulkRowError('nom absent');
        }

        return null;
    }

    /**
     * Keeps what a key made, in the same step as the object's creation (before anything later in
     * the row can fail): a retry then finds it. $partial marks a creation with steps still to come.
     */
    public function keepClientKey($key, $kind, $id, $partial = false)
    {
        if (in_array($kind, ['product', 'category', 'group'], true)) {
            // what the row itself answers (not a picture or a price it adds)
            $this->made = (int) $id;
        }
        if (!is_string($key) || $key === '') {
            return;
        }
        VrkBulkEntity::exec('INSERT INTO `' . _DB_PREFIX_ . 'vrk_client_key` (`client_key`, `kind`, `entity_id`, `date_add`)
            VALUES (\'' . pSQL($key) . '\', \'' . pSQL($kind . ($partial ? self::PARTIAL : '')) . '\', ' . (int) $id . ', \'' . date('Y-m-d H:i:s') . '\')
            ON DUPLICATE KEY UPDATE `kind` = VALUES(`kind`), `entity_id` = VALUES(`entity_id`)');
    }

    /** The creation under that key is whole now. */
    public function finishClientKey($key, $kind)
    {
        if (is_string($key) && $key !== '') {
            VrkBulkEntity::exec('UPDATE `' . _DB_PREFIX_ . 'vrk_client_key` SET `kind` = \'' . pSQL($kind) . '\'
                WHERE `client_key` = \'' . pSQL($key) . '\'');
        }
    }

    /** Forgets a client key of that kind: the id it named, or null. */
    public function forgetClientKey($key, $kind)
    {
        $hit = $this->clientKey($key);
        if (!$hit || $hit[0] !== $kind) {
            return null;
        }
        Db::getInstance()->execute('DELETE FROM `' . _DB_PREFIX_ . 'vrk_client_key` WHERE `client_key` = \'' . pSQL($key) . '\'');

        return $hit[1];
    }
}

