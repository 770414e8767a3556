<?php
/** vrk_orders: orders by pages (after_id, before, limit, days) or by ids, with the states and carriers. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkOrders extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $extra = ',"states":' . VrkBridgeJson::encode(VrkBridgeSales::states()) . ',"carriers":' . VrkBridgeJson::encode(VrkBridgeSales::carriers());
        if ($query->has('ids')) {
            $ids = $query->ids('ids');
            list($rows) = VrkBridgeSales::orderRows(VrkBridgeSales::orderSql('o.id_order IN (' . VrkBridgeShop::inList($ids) . ')', ''));
            $items = [];
            foreach ($ids as $id) {
                if (isset($rows[$id])) {
                    $items[] = VrkBridgeJson::encode($rows[$id]);
                }
            }

            return VrkBridgeJson::page($items, null, false, $extra);
        }
        $after = $query->int('after_id', 0);
        $before = $query->int('before', 0);
        $limit = $query->limit();
        $days = $query->int('days', 0);
        $where = 'o.id_order > ' . $after . ($before > 0 ? ' AND o.id_order < ' . $before : '');
        if ($days > 0) {
            // the newest orders only, counted back from the newest order's day
            $last = Db::getInstance(_PS_USE_SQL_SLAVE_)->getValue('SELECT MAX(date_add) FROM ' . _DB_PREFIX_ . 'orders
                WHERE id_shop = ' . VrkBridgeShop::id());
            if ($last) {
                $cut = date('Y-m-d', strtotime(substr($last, 0, 10) . ' 12:00:00') - $days * 86400);
                $where .= ' AND o.date_add >= \'' . pSQL($cut) . ' 00:00:00\'';
            }
        }
        list($rows, $more) = VrkBridgeSales::orderRows(VrkBridgeSales::orderSql($where, 'ORDER BY o.id_order LIMIT ' . ($limit + 1)), $limit);
        $ids = array_keys($rows);

        return VrkBridgeJson::page(array_map('VrkBridgeJson::encode', array_values($rows)), $ids ? end($ids) : null, $more, $extra);
    }
}
