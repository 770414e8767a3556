<?php
/**
 * Bulk writes of orders: `state` through PrestaShop's OrderHistory (the state's stock, invoice,
 * payment and hooks, and its e-mail), `stateQuiet` the same without the e-mail, `tracking` on
 * the order's carrier line, and `lock`, the module's own record of which station works on an
 * order, which lapses after LOCK_HOURS without activity.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkOrders extends VrkBulkEntity
{
    const LOCK_HOURS = 2;

    /** The holders of live locks, by order id (a lapsed lock holds nothing). */
    public static function lockHolders(array $ids)
    {
        $out = [];
        if (!$ids) {
            return $out;
        }
        foreach (Db::getInstance()->executeS('SELECT `id_order`, `station` FROM `' . _DB_PREFIX_ . 'vrk_order_lock`
            WHERE `id_order` IN (' . implode(',', array_map('intval', $ids)) . ')
            AND `date_upd` >= \'' . date('Y-m-d H:i:s', time() - self::LOCK_HOURS * 3600) . '\'', true, false) ?: [] as $r) {
            $out[(int) $r['id_order']] = $r['station'];
        }

        return $out;
    }

    public function lock(array $ids)
    {
        sort($ids);
        foreach (self::rows('SELECT o.`id_order`, o.`current_state`, (SELECT oc.`tracking_number` FROM ' . self::t('order_carrier') . ' oc
                WHERE oc.`id_order` = o.`id_order` ORDER BY oc.`id_order_carrier` DESC LIMIT 1) AS tracking
            FROM ' . self::t('orders') . ' o WHERE o.`id_order` IN (' . self::idList($ids) . ')
            AND o.`id_shop` = ' . (int) $this->ctx->shopId . '
            ORDER BY o.`id_order` FOR UPDATE') as $r) {
            $this->state[(int) $r['id_order']] = ['state' => (int) $r['current_state'], 'tracking' => (string) $r['tracking'], 'lock' => null];
        }
        if ($this->state) {
            foreach (self::rows('SELECT `id_order`, `station`, `date_upd` >= \'' . date('Y-m-d H:i:s', time() - self::LOCK_HOURS * 3600) . '\' AS live
                FROM ' . self::t('vrk_order_lock') . ' WHERE `id_order` IN (' . self::idList(array_keys($this->state)) . ')
                ORDER BY `id_order` FOR UPDATE') as $r) {
                $this->state[(int) $r['id_order']]['lock'] = (int) $r['live'] ? $r['station'] : null;
            }
        }
    }

    public function row($id, array $set, array $expect, $force)
    {
        if (!isset($this->state[$id])) {
            throw new VrkBulkRowError('commande ' . $id . ' introuvable');
        }
        $s = &$this->state[$id];
        // another station's live lock stops its state and tracking writes, read under the
        // row lock the batch took (a lock taken after this station's preview counts)
        $holder = $s['lock'];
        if (!$force && $holder !== null && $holder !== $this->ctx->station) {
            $current = ['lock' => $holder];
            if (array_key_exists('state', $set) || array_key_exists('stateQuiet', $set)) {
                $current['state'] = $s['state'];
            }
            if (array_key_exists('tracking', $set)) {
                $current['tracking'] = $s['tracking'];
            }
            if (count($current) > 1) {
                throw new VrkBulkConflict('verrouillée par ' . $holder, $current);
            }
        }
        $fields = [
            'state' => ['int', function () use (&$s) {
                return $s['state'];
            }, function ($v) use ($id) {
                $this->putState($id, $v, true);
            }],
            'stateQuiet' => ['int', function () use (&$s) {
                return $s['state'];
            }, function ($v) use ($id) {
                $this->putState($id, $v, false);
            }],
            'tracking' => ['text', function () use (&$s) {
                return $s['tracking'];
            }, function ($v) use ($id) {
                $this->putTracking($id, $v);
            }],
            'lock' => ['text', function () use (&$s) {
                return $s['lock'] === null ? '' : $s['lock'];
            }, function ($v) use ($id) {
                $this->putLock($id, $v);
            }],
        ];
        $this->applyFields($fields, $set, $expect, $force);
        if (!isset($set['lock']) || $set['lock'] !== 'release') {
            // a write of the station that holds the lock is activity: the lock lives on
            if ($s['lock'] !== null && $s['lock'] === $this->ctx->station) {
                self::exec('UPDATE ' . self::t('vrk_order_lock') . ' SET `date_upd` = \'' . date('Y-m-d H:i:s') . '\' WHERE `id_order` = ' . (int) $id);
            }
        }
        // a lock too: the other stations read lockedBy in the order's row
        $this->ctx->change('order', $id);

        return null;
    }

    private function putState($id, $state, $mail)
    {
        if ($state <= 0 || !Db::getInstance()->getValue('SELECT 1 FROM ' . self::t('order_state') . ' WHERE `id_order_state` = ' . (int) $state . ' AND `deleted` = 0', false)) {
            throw new VrkBulkRowError('état ' . $state . ' introuvable');
        }
        if ($state === $this->state[$id]['state']) {
            return; // already in that state: PrestaShop adds no second history line
        }
        $order = new Order($id);
        $history = new OrderHistory();
        $history->id_order = (int) $id;
        $employee = Context::getContext()->employee;
        $history->id_employee = $employee && $employee->id ? (int) $employee->id : 0;
        $history->changeIdOrderState($state, $order, true);
        $ok = $mail ? $history->addWithemail(true) : $history->add(true);
        if (!$ok && !$history->id) {
            throw new VrkBulkRowError('changement d\'état refusé par PrestaShop');
        }
        $this->state[$id]['state'] = $state;
    }

    private function putTracking($id, $number)
    {
        if ($number !== '' && (Tools::strlen($number) > 64 || !Validate::isTrackingNumber($number))) {
            throw new VrkBulkRowError('numéro de suivi invalide : ' . $number);
        }
        $carrierLine = (int) Db::getInstance()->getValue('SELECT `id_order_carrier` FROM ' . self::t('order_carrier') . '
            WHERE `id_order` = ' . (int) $id . ' ORDER BY `id_order_carrier` DESC', false);
        if (!$carrierLine) {
            throw new VrkBulkRowError('commande ' . $id . ' sans transporteur : pas de numéro de suivi');
        }
        self::exec('UPDATE ' . self::t('order_carrier') . ' SET `tracking_number` = ' . self::q($number) . ' WHERE `id_order_carrier` = ' . $carrierLine);
        self::exec('UPDATE ' . self::t('orders') . ' SET `date_upd` = \'' . date('Y-m-d H:i:s') . '\' WHERE `id_order` = ' . (int) $id);
        $this->state[$id]['tracking'] = $number;
        $this->ctx->hook('actionAdminOrdersTrackingNumberUpdate', function () use ($id, $carrierLine) {
            $order = new Order($id);
            $oc = new OrderCarrier($carrierLine);

            return ['order' => $order, 'customer' => new Customer((int) $order->id_customer), 'carrier' => new Carrier((int) $oc->id_carrier, (int) $order->id_lang)];
        });
    }

    private function putLock($id, $v)
    {
        if (!in_array($v, ['take', 'refresh', 'release'], true)) {
            throw new VrkBulkBadValue();
        }
        $station = $this->ctx->station;
        if ($station === null) {
            throw new VrkBulkRowError('verrou : station absente de la demande');
        }
        if (Tools::strlen($station) > 191) {
            throw new VrkBulkRowError('verrou : nom de station trop long');
        }
        $holder = $this->state[$id]['lock'];
        if ($holder !== null && $holder !== $station) {
            throw new VrkBulkConflict('verrouillée par ' . $holder, ['lock' => $holder]);
        }
        if ($v === 'release') {
            self::exec('DELETE FROM ' . self::t('vrk_order_lock') . ' WHERE `id_order` = ' . (int) $id);
            $this->state[$id]['lock'] = null;

            return;
        }
        if ($v === 'refresh' && $holder === null) {
            throw new VrkBulkRowError('verrou absent : rien à rafraîchir');
        }
        self::exec('REPLACE INTO ' . self::t('vrk_order_lock') . ' (`id_order`, `station`, `date_upd`) VALUES (' . (int) $id . ', ' . self::q($station) . ', \'' . date('Y-m-d H:i:s') . '\')');
        $this->state[$id]['lock'] = $station;
    }
}
