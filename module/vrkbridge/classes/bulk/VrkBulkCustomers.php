<?php
/**
 * Bulk writes of customers (newsletter, active, groups) in plain SQL with the hooks of a
 * customer's update, and of groups (name, reduction, prices shown, tax display, creation under
 * a clientKey, deletion moving the members to another group) through PrestaShop's Group class.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkCustomers extends VrkBulkEntity
{
    public function lock(array $ids)
    {
        sort($ids);
        // the request's shop's customers only (a key of another shop finds none)
        foreach (self::rows('SELECT c.`id_customer`, c.`newsletter`, c.`active`, c.`id_default_group` FROM ' . self::t('customer') . ' c
            WHERE c.`id_customer` IN (' . self::idList($ids) . ') AND c.`deleted` = 0 AND ' . VrkBridgeShop::customerCondition('c') . '
            ORDER BY c.`id_customer` FOR UPDATE') as $r) {
            $this->state[(int) $r['id_customer']] = $r + ['groups' => []];
        }
        if ($this->state) {
            foreach (self::rows('SELECT `id_customer`, `id_group` FROM ' . self::t('customer_group') . '
                WHERE `id_customer` IN (' . self::idList(array_keys($this->state)) . ') ORDER BY `id_customer`, `id_group` FOR UPDATE') as $r) {
                $this->state[(int) $r['id_customer']]['groups'][] = (int) $r['id_group'];
            }
        }
    }

    public function row($id, array $set, array $expect, $force)
    {
        if (!isset($this->state[$id])) {
            throw new VrkBulkRowError('client ' . $id . ' introuvable');
        }
        $s = &$this->state[$id];
        $fields = [
            'newsletter' => ['bool', function () use (&$s) {
                return self::b($s['newsletter']);
            }, function ($v) use ($id) {
                self::exec('UPDATE ' . self::t('customer') . ' SET `newsletter` = ' . ($v ? 1 : 0)
                    . ($v && !self::b($this->state[$id]['newsletter']) ? ', `newsletter_date_add` = \'' . date('Y-m-d H:i:s') . '\'' : '')
                    . ', `date_upd` = \'' . date('Y-m-d H:i:s') . '\' WHERE `id_customer` = ' . (int) $id);
                $this->state[$id]['newsletter'] = $v ? '1' : '0';
            }],
            'active' => ['bool', function () use (&$s) {
                return self::b($s['active']);
            }, function ($v) use ($id) {
                self::exec('UPDATE ' . self::t('customer') . ' SET `active` = ' . ($v ? 1 : 0) . ', `date_upd` = \'' . date('Y-m-d H:i:s') . '\' WHERE `id_customer` = ' . (int) $id);
                $this->state[$id]['active'] = $v ? '1' : '0';
            }],
            'groups' => ['ids', function () use (&$s) {
                return $s['groups'];
            }, function ($v) use ($id) {
                $this->putGroups($id, $v);
            }],
        ];
        $this->applyFields($fields, $set, $expect, $force);
        $this->ctx->change('customer', $id);
        $this->ctx->hook('actionObjectCustomerUpdateAfter', function () use ($id) {
            return ['object' => new Customer($id)];
        }, $id);

        return null;
    }

    private function putGroups($id, array $groups)
    {
        $groups = array_values(array_unique($groups));
        if (!$groups) {
            throw new VrkBulkRowError('un client garde au moins un groupe');
        }
        foreach ($groups as $g) {
            if (!Db::getInstance()->getValue('SELECT 1 FROM ' . self::t('group') . ' WHERE `id_group` = ' . (int) $g, false)) {
                throw new VrkBulkRowError('groupe ' . $g . ' introuvable');
            }
        }
        sort($groups);
        self::exec('DELETE FROM ' . self::t('customer_group') . ' WHERE `id_customer` = ' . (int) $id);
        self::exec('INSERT INTO ' . self::t('customer_group') . ' (`id_customer`, `id_group`) VALUES ('
            . implode('), (', array_map(function ($g) use ($id) {
                return (int) $id . ', ' . (int) $g;
            }, $groups)) . ')');
        $default = (int) $this->state[$id]['id_default_group'];
        if (!in_array($default, $groups, true)) {
            self::exec('UPDATE ' . self::t('customer') . ' SET `id_default_group` = ' . (int) $groups[0] . ' WHERE `id_customer` = ' . (int) $id);
            $this->state[$id]['id_default_group'] = (string) $groups[0];
        }
        self::exec('UPDATE ' . self::t('customer') . ' SET `date_upd` = \'' . date('Y-m-d H:i:s') . '\' WHERE `id_customer` = ' . (int) $id);
        $this->state[$id]['groups'] = $groups;
    }
}

