<?php
/**
 * The shop a request is served for (PrestaShop resolves it from the request's address) and the
 * SQL pieces every reader shares. Every value put into SQL here is an integer cast.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

class VrkBridgeShop
{
    /** Seconds a request may take where the host lets a script raise its limit. */
    const TIME_LIMIT = 300;

    public static function id()
    {
        $shop = Context::getContext()->shop;

        return $shop && $shop->id ? (int) $shop->id : (int) Configuration::get('PS_SHOP_DEFAULT');
    }

    public static function langId()
    {
        return (int) Configuration::get('PS_LANG_DEFAULT', null, null, self::id());
    }

    /** @return array<int, array{id: int, iso: string, name: string}> the shop's languages */
    public static function languages()
    {
        $rows = Db::getInstance(_PS_USE_SQL_SLAVE_)->executeS(
            'SELECT l.id_lang, l.iso_code, l.name FROM ' . _DB_PREFIX_ . 'lang l
             INNER JOIN ' . _DB_PREFIX_ . 'lang_shop ls ON ls.id_lang = l.id_lang AND ls.id_shop = ' . self::id() . '
             ORDER BY l.id_lang'
        );
        $out = [];
        foreach ($rows ?: [] as $r) {
            $out[] = ['id' => (int) $r['id_lang'], 'iso' => $r['iso_code'], 'name' => $r['name']];
        }

        return $out;
    }

    /**
     * The condition on customer rows of this shop: those of every shop of its group when the group
     * shares its customers, as PrestaShop's own lists of customers are.
     */
    public static function customerCondition($alias)
    {
        $shop = Context::getContext()->shop;
        $group = $shop ? $shop->getGroup() : null;
        if ($group && !empty($group->share_customer)) {
            return $alias . '.id_shop_group = ' . (int) $group->id;
        }

        return $alias . '.id_shop = ' . self::id();
    }

    /** The condition on stock_available rows of this shop (its group's when the group shares stock). */
    public static function stockCondition($alias)
    {
        $shop = Context::getContext()->shop;
        $group = $shop ? $shop->getGroup() : null;
        if ($group && !empty($group->share_stock)) {
            return $alias . '.id_shop_group = ' . (int) $group->id . ' AND ' . $alias . '.id_shop = 0';
        }

        return $alias . '.id_shop = ' . self::id() . ' AND ' . $alias . '.id_shop_group = 0';
    }

    /** @return array<int, string> tax rules group => the rate in the shop's country ("20.000") */
    public static function taxRates()
    {
        static $rates = null;
        if ($rates !== null) {
            return $rates;
        }
        $rates = [];
        $country = (int) Configuration::get('PS_COUNTRY_DEFAULT', null, null, self::id());
        $rows = Db::getInstance(_PS_USE_SQL_SLAVE_)->executeS(
            'SELECT tr.id_tax_rules_group, t.rate FROM ' . _DB_PREFIX_ . 'tax_rule tr
             INNER JOIN ' . _DB_PREFIX_ . 'tax t ON t.id_tax = tr.id_tax AND t.active = 1 AND t.deleted = 0
             WHERE tr.id_country = ' . $country . ' AND tr.id_state = 0
             ORDER BY tr.id_tax_rules_group, tr.id_tax_rule'
        );
        foreach ($rows ?: [] as $r) {
            $g = (int) $r['id_tax_rules_group'];
            if (!isset($rates[$g])) {
                $rates[$g] = VrkBridgeJson::decimal($r['rate'], 3);
            }
        }

        return $rates;
    }

    public static function taxRate($group)
    {
        $rates = self::taxRates();

        return isset($rates[(int) $group]) ? $rates[(int) $group] : '0.000';
    }

    /** "1,2,3" from integers, for IN (…); never empty ("0" matches no row). */
    public static function inList(array $ids)
    {
        $ids = array_map('intval', $ids);

        return $ids ? implode(',', $ids) : '0';
    }

    /** Rows of a query one by one, without loading them all. */
    public static function each($sql, callable $row)
    {
        $db = Db::getInstance(_PS_USE_SQL_SLAVE_);
        $result = $db->query($sql);
        if (!$result) {
            throw new PrestaShopDatabaseException($db->getMsgError());
        }
        while ($r = $db->nextRow($result)) {
            $row($r);
        }
    }

    /**
     * The rows of a query by their id column, at most $limit (null: all).
     *
     * @return array{0: array<int, array>, 1: bool} the rows, and whether the query had more
     */
    public static function rowsById($sql, $column, $limit = null)
    {
        $rows = [];
        $more = false;
        self::each($sql, function ($r) use (&$rows, &$more, $column, $limit) {
            if ($limit !== null && count($rows) >= $limit) {
                $more = true;

                return;
            }
            $rows[(int) $r[$column]] = $r;
        });

        return [$rows, $more];
    }

    /** The values of $byId in the order of $ids, those found only. */
    public static function inOrder(array $ids, array $byId)
    {
        $out = [];
        foreach ($ids as $id) {
            if (isset($byId[$id])) {
                $out[] = $byId[$id];
            }
        }

        return $out;
    }

    public static function raiseTimeLimit()
    {
        if (function_exists('set_time_limit')) {
            @set_time_limit(self::TIME_LIMIT);
        }
    }

    public static function bool($v)
    {
        return (bool) (int) $v;
    }
}
