<?php
/** vrk_orders: orders by pages (after_id, before, limit, days), by ids or by references, with the states and carriers. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkOrders extends WebserviceSpecificManagementVrkResource
{
    /** The largest `days` the program sends (an unsigned 32-bit count). */
    const MAX_DAYS = 4294967295;
    /** From a century before the newest order, the shop's every order. */
    const ALL_DAYS = 36500;

    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $extra = ',"states":' . VrkBridgeJson::encode(VrkBridgeSales::states()) . ',"carriers":' . VrkBridgeJson::encode(VrkBridgeSales::carriers());
        if ($query->has('references') && !$query->has('ids')) {
            // every order of these references, whatever its age; the references are checked
            // characters, quoted here as well
            $refs = $query->references('references');
            $in = $refs ? implode(',', array_map(function ($r) {
                return '\'' . pSQL($r) . '\'';
            }, $refs)) : '\'\'';
            list($found) = VrkBridgeSales::orderRows(VrkBridgeSales::orderSql('o.reference IN (' . $in . ')', 'ORDER BY o.id_order'));

            return VrkBridgeJson::page(array_map('VrkBridgeJson::encode', array_values($found)), null, false, $extra);
        }
        // the program's range; past a century every order is recent (and date() is spared the rest)
        $days = $query->has('ids') ? 0 : $query->int('days', 0, self::MAX_DAYS);
        $recent = '';
        if ($days > 0 && $days <= self::ALL_DAYS) {
            // the newest orders only, counted back from the newest order's day; read down the
            // date's index (MAX() beside the shop's filter reads every order of the shop)
            $last = Db::getInstance(_PS_USE_SQL_SLAVE_)->getValue('SELECT date_add FROM ' . _DB_PREFIX_ . 'orders
                WHERE id_shop = ' . VrkBridgeShop::id() . ' ORDER BY date_add DESC');
            if ($last) {
                $cut = date('Y-m-d', strtotime(substr($last, 0, 10) . ' 12:00:00') - $days * 86400);
                $recent = ' AND o.date_add >= \'' . pSQL($cut) . ' 00:00:00\'';
            }
        }

        return VrkBridgeSales::listAnswer($query, 'o.id_order', function ($where, $tail, $limit) {
            return VrkBridgeSales::orderRows(VrkBridgeSales::orderSql($where, $tail), $limit);
        }, $extra, $recent);
    }
}
