<?php
/**
 * Bulk writes of customer groups (name, reduction, prices shown, tax display, creation under
 * a clientKey, deletion moving the members to another group) through PrestaShop's Group class.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkGroups extends VrkBulkEntity
{
    public function lock(array $ids)
    {
        sort($ids);
        foreach (self::rows('SELECT g.`id_group`, g.`reduction`, g.`price_display_method`, g.`show_prices`, gl.`name`
            FROM ' . self::t('group') . ' g
            LEFT JOIN ' . self::t('group_lang') . ' gl ON gl.`id_group` = g.`id_group` AND gl.`id_lang` = ' . (int) $this->ctx->langId . '
            WHERE g.`id_group` IN (' . self::idList($ids) . ') ORDER BY g.`id_group` FOR UPDATE') as $r) {
            $this->state[(int) $r['id_group']] = $r;
        }
    }

    private static function isSystem($id)
    {
        return in_array((int) $id, [(int) Configuration::get('PS_UNIDENTIFIED_GROUP'), (int) Configuration::get('PS_GUEST_GROUP'),
            (int) Configuration::get('PS_CUSTOMER_GROUP')], true);
    }

    private static function reduction($v)
    {
        try {
            $d = VrkBulkValue::decimal($v);
        } catch (VrkBulkBadValue $e) {
            throw new VrkBulkRowError('réduction invalide');
        }
        if (VrkBulkValue::compareDecimal($d, '0') < 0 || VrkBulkValue::compareDecimal($d, '100') > 0) {
            throw new VrkBulkRowError('réduction hors limites : ' . (is_string($v) ? $v : VrkBulkEntity::json($v)));
        }

        return VrkBulkValue::scaled($d, 2);
    }

    private static function checkName($name)
    {
        if (!is_string($name) || $name === '' || Tools::strlen($name) > 32 || !Validate::isGenericName($name)) {
            throw new VrkBulkRowError('nom de groupe invalide');
        }
    }

    public function row($id, array $set, array $expect, $force)
    {
        if (isset($set['groupCreate'])) {
            return $this->create($set['groupCreate']);
        }
        if (!isset($this->state[$id])) {
            throw new VrkBulkRowError('groupe ' . $id . ' introuvable');
        }
        $s = &$this->state[$id];
        $group = null;
        $load = function () use ($id, &$group) {
            if ($group === null) {
                $group = new Group($id);
            }

            return $group;
        };
        $fields = [
            'groupName' => ['text', function () use (&$s) {
                return (string) $s['name'];
            }, function ($v) use ($load, &$s) {
                self::checkName($v);
                $load()->name[$this->ctx->langId] = $v;
                $s['name'] = $v;
            }],
            'groupReduction' => ['decimal', function () use (&$s) {
                return (string) $s['reduction'];
            }, function ($v) use ($load, &$s) {
                $load()->reduction = self::reduction($v);
                $s['reduction'] = $load()->reduction;
            }],
            'groupShowPrices' => ['bool', function () use (&$s) {
                return self::b($s['show_prices']);
            }, function ($v) use ($load, &$s) {
                $load()->show_prices = $v;
                $s['show_prices'] = $v ? '1' : '0';
            }],
            'groupTaxIncluded' => ['bool', function () use (&$s) {
                return (int) $s['price_display_method'] === PS_TAX_INC;
            }, function ($v) use ($load, &$s) {
                $load()->price_display_method = $v ? PS_TAX_INC : PS_TAX_EXC;
                $s['price_display_method'] = (string) $load()->price_display_method;
            }],
            // a deletion not made yet holds no replacement: null
            'groupDelete' => ['int', function () {
                return null;
            }, function ($v) use ($id) {
                $this->delete($id, $v);
            }],
        ];
        $this->applyFields($fields, $set, $expect, $force);
        if ($group !== null && !isset($set['groupDelete']) && !$group->update()) {
            throw new VrkBulkRowError('groupe refusé par PrestaShop');
        }

        return null;
    }

    private function delete($id, $into)
    {
        if (self::isSystem($id)) {
            throw new VrkBulkRowError('groupe système : suppression refusée');
        }
        if ($into === $id || $into <= 0 || !Db::getInstance()->getValue('SELECT 1 FROM ' . self::t('group') . ' WHERE `id_group` = ' . (int) $into, false)) {
            throw new VrkBulkRowError('groupe de remplacement ' . $into . ' introuvable');
        }
        // its members, and those whose default group it was, go to the replacement
        $moved = [];
        foreach (self::rows('SELECT DISTINCT c.`id_customer` FROM ' . self::t('customer') . ' c
            LEFT JOIN ' . self::t('customer_group') . ' cg ON cg.`id_customer` = c.`id_customer` AND cg.`id_group` = ' . (int) $id . '
            WHERE cg.`id_group` IS NOT NULL OR c.`id_default_group` = ' . (int) $id . ' FOR UPDATE') as $r) {
            $moved[] = (int) $r['id_customer'];
        }
        if ($moved) {
            self::exec('INSERT IGNORE INTO ' . self::t('customer_group') . ' (`id_customer`, `id_group`)
                SELECT `id_customer`, ' . (int) $into . ' FROM ' . self::t('customer') . ' WHERE `id_customer` IN (' . self::idList($moved) . ')');
            self::exec('UPDATE ' . self::t('customer') . ' SET `id_default_group` = ' . (int) $into . ', `date_upd` = \'' . date('Y-m-d H:i:s') . '\'
                WHERE `id_default_group` = ' . (int) $id);
            self::exec('DELETE FROM ' . self::t('customer_group') . ' WHERE `id_group` = ' . (int) $id);
            foreach ($moved as $c) {
                $this->ctx->change('customer', $c);
            }
        }
        $group = new Group($id);
        if (!$group->delete()) {
            throw new VrkBulkRowError('groupe ' . $id . ' : suppression refusée par PrestaShop');
        }
        unset($this->state[$id]);
    }

    private function create($doc)
    {
        if (!is_array($doc)) {
            throw new VrkBulkRowError('objet attendu');
        }
        $key = isset($doc['clientKey']) && is_string($doc['clientKey']) ? $doc['clientKey'] : null;
        if (isset($doc['delete']) && $doc['delete'] === true) {
            $gone = $this->ctx->forgetClientKey($key, 'group');
            if ($gone === null) {
                throw new VrkBulkRowError('clientKey inconnu : ' . VrkBulkEntity::json($key));
            }
            $group = new Group($gone);
            if (Validate::isLoadedObject($group) && !$group->delete()) {
                throw new VrkBulkRowError('groupe ' . $gone . ' : suppression refusée par PrestaShop');
            }

            return $gone;
        }
        $made = $this->ctx->madeBefore($key, 'group', $doc);
        if ($made !== null) {
            return $made;
        }
        self::checkName($doc['name']);
        $group = new Group();
        foreach ($this->ctx->langIds as $lang) {
            $group->name[$lang] = $doc['name'];
        }
        $group->reduction = self::reduction(isset($doc['reduction']) ? $doc['reduction'] : '0');
        $group->price_display_method = !isset($doc['taxIncluded']) || $doc['taxIncluded'] === true ? PS_TAX_INC : PS_TAX_EXC;
        $group->show_prices = !isset($doc['showPrices']) || $doc['showPrices'] === true;
        if (!$group->add()) {
            throw new VrkBulkRowError('groupe refusé par PrestaShop');
        }
        $this->ctx->keepClientKey($key, 'group', (int) $group->id);
        // the shop's modules open to the new group, as the back office does for a group it creates
        $modules = array_map(function ($m) {
            return (int) $m['id_module'];
        }, Db::getInstance()->executeS('SELECT `id_module` FROM ' . self::t('module') . ' WHERE `active` = 1', true, false) ?: []);
        if ($modules) {
            Group::addModulesRestrictions((int) $group->id, $modules, [(int) $this->ctx->shopId]);
        }
        // the categories the Customer group sees: PrestaShop opens only Home to a new group, and a
        // customer whose only group it is would see no category
        $customers = (int) Configuration::get('PS_CUSTOMER_GROUP');
        if ($customers > 0 && $customers !== (int) $group->id) {
            self::exec('INSERT IGNORE INTO ' . self::t('category_group') . ' (`id_category`, `id_group`)
                SELECT `id_category`, ' . (int) $group->id . ' FROM ' . self::t('category_group') . ' WHERE `id_group` = ' . $customers);
        }

        return (int) $group->id;
    }
}
