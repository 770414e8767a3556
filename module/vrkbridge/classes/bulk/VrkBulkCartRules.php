<?php
/**
 * Bulk writes of cart rules: `cartRuleDelete` removes an expired code no order used, through
 * PrestaShop's CartRule class; a code used by an order, or still valid (no end, or an end not
 * passed yet in the shop's local time), is a conflict.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkCartRules extends VrkBulkEntity
{
    public function lock(array $ids)
    {
        sort($ids);
        foreach (self::rows('SELECT `id_cart_rule`, `date_to` FROM ' . self::t('cart_rule') . '
            WHERE `id_cart_rule` IN (' . self::idList($ids) . ') ORDER BY `id_cart_rule` FOR UPDATE') as $r) {
            $this->state[(int) $r['id_cart_rule']] = $r;
        }
    }

    public function row($id, array $set, array $expect, $force)
    {
        if (!array_key_exists('cartRuleDelete', $set) || count($set) !== 1) {
            throw new VrkBulkRowError('champ inconnu : ' . implode(', ', array_diff(array_keys($set), ['cartRuleDelete'])));
        }
        if (!isset($this->state[$id])) {
            throw new VrkBulkRowError('code promo ' . $id . ' introuvable');
        }
        $orders = (int) Db::getInstance()->getValue('SELECT COUNT(DISTINCT `id_order`) FROM ' . self::t('order_cart_rule') . '
            WHERE `id_cart_rule` = ' . (int) $id, false);
        if ($orders > 0) {
            throw new VrkBulkConflict('code utilisé par ' . $orders . ' commandes', ['cartRuleDelete' => $orders]);
        }
        // the module checks again that the code has expired: no end, or an end still to come, keeps it
        $to = (string) $this->state[$id]['date_to'];
        if ($to === '' || strncmp($to, '0000', 4) === 0 || $to >= date('Y-m-d H:i:s')) {
            $shown = $to === '' || strncmp($to, '0000', 4) === 0 ? '' : $to;
            throw new VrkBulkConflict('code encore valide jusqu\'au ' . ($shown !== '' ? $shown : '—'), ['cartRuleDelete' => $shown]);
        }
        $rule = new CartRule($id);
        if (!$rule->delete()) {
            throw new VrkBulkRowError('code promo ' . $id . ' : suppression refusée par PrestaShop');
        }
        unset($this->state[$id]);

        return null;
    }
}
