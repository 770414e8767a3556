<?php
/**
 * vrk_promos: the specific prices (all, a campaign's with campaign=…, or some products' with
 * ids=…), the campaigns they form, the groups and countries. Cart prices are left out; a
 * catalogue rule's prices are answered with the rule (ruleId, ruleName), since the shop
 * applies them as any other. Campaign, client key and the promotion's document (answered as
 * `spec`) are the module's tags.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkPromos extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $p = _DB_PREFIX_;
        $base = 'FROM ' . $p . 'specific_price sp
            LEFT JOIN ' . $p . 'vrk_price_tag t ON t.id_specific_price = sp.id_specific_price
            LEFT JOIN ' . $p . 'specific_price_rule r ON r.id_specific_price_rule = sp.id_specific_price_rule
            WHERE sp.id_cart = 0 AND sp.id_shop IN (0, ' . VrkBridgeShop::id() . ')';
        $where = '';
        if ($query->has('campaign')) {
            $where = ' AND t.campaign = \'' . pSQL($query->text('campaign')) . '\'';
        } elseif ($query->has('ids')) {
            $where = ' AND sp.id_product IN (' . VrkBridgeShop::inList($query->ids('ids')) . ')';
        }
        $prices = [];
        VrkBridgeShop::each('SELECT sp.id_specific_price, sp.id_product, sp.reduction, sp.reduction_type, sp.reduction_tax,
                sp.price, sp.`from`, sp.`to`, sp.id_group, sp.id_country, sp.from_quantity, t.campaign, t.client_key, t.promo_doc,
                sp.id_product_attribute, sp.id_customer, sp.id_currency, sp.id_shop, sp.id_specific_price_rule, r.name AS rule_name '
            . $base . $where . ' ORDER BY sp.id_specific_price', function ($r) use (&$prices) {
                $prices[] = VrkBridgeJson::encode([
                    'id' => (int) $r['id_specific_price'], 'productId' => (int) $r['id_product'],
                    'reduction' => VrkBridgeJson::money($r['reduction']), 'reductionType' => (string) $r['reduction_type'],
                    'reductionTax' => (bool) $r['reduction_tax'], 'fixedPrice' => VrkBridgeJson::money($r['price']),
                    'from' => self::date($r['from']), 'to' => self::date($r['to']), 'groupId' => (int) $r['id_group'],
                    'countryId' => (int) $r['id_country'], 'fromQuantity' => (int) $r['from_quantity'],
                    'campaign' => $r['campaign'], 'clientKey' => $r['client_key'], 'spec' => $r['promo_doc'],
                    'combinationId' => (int) $r['id_product_attribute'], 'customerId' => (int) $r['id_customer'],
                    'currencyId' => (int) $r['id_currency'], 'shopId' => (int) $r['id_shop'],
                    'ruleId' => (int) $r['id_specific_price_rule'],
                    'ruleName' => $r['rule_name'] === null ? null : (string) $r['rule_name'],
                ]);
            });
        $campaigns = [];
        VrkBridgeShop::each('SELECT t.campaign, sp.`from`, sp.`to`, sp.id_group, sp.id_country ' . $base
            . ' AND t.campaign IS NOT NULL AND t.campaign <> \'\' ORDER BY sp.id_specific_price', function ($r) use (&$campaigns) {
                $label = $r['campaign'];
                if (!isset($campaigns[$label])) {
                    $campaigns[$label] = ['label' => $label, 'count' => 0, 'from' => self::date($r['from']),
                        'to' => self::date($r['to']), 'groupIds' => [], 'countryIds' => []];
                }
                $c = &$campaigns[$label];
                ++$c['count'];
                if (!in_array((int) $r['id_group'], $c['groupIds'], true)) {
                    $c['groupIds'][] = (int) $r['id_group'];
                }
                if (!in_array((int) $r['id_country'], $c['countryIds'], true)) {
                    $c['countryIds'][] = (int) $r['id_country'];
                }
            });

        // a product's own order of the specific price fields, where it has one (the newest row wins)
        $priorities = [];
        if ($query->has('ids')) {
            VrkBridgeShop::each('SELECT id_product, priority FROM ' . $p . 'specific_price_priority
                WHERE id_product IN (' . VrkBridgeShop::inList($query->ids('ids')) . ') ORDER BY id_specific_price_priority',
                function ($r) use (&$priorities) {
                    $priorities[(string) (int) $r['id_product']] = (string) $r['priority'];
                });
        }

        return '{"campaigns":' . VrkBridgeJson::encode(array_values($campaigns)) . ',"groups":'
            . VrkBridgeJson::encode(VrkBridgeSales::groupRefs()) . ',"countries":' . VrkBridgeJson::encode(self::countries())
            . ',"prices":[' . implode(',', $prices) . '],"priorities":'
            . ($priorities ? VrkBridgeJson::encode($priorities) : '{}') . '}';
    }

    /** "" for PrestaShop's "no date". */
    public static function date($v)
    {
        return ($v === null || strncmp((string) $v, '0000-00-00', 10) === 0) ? '' : (string) $v;
    }

    private static function countries()
    {
        $out = [];
        VrkBridgeShop::each('SELECT c.id_country, cl.name FROM ' . _DB_PREFIX_ . 'country c
            INNER JOIN ' . _DB_PREFIX_ . 'country_shop cs ON cs.id_country = c.id_country AND cs.id_shop = ' . VrkBridgeShop::id() . '
            LEFT JOIN ' . _DB_PREFIX_ . 'country_lang cl ON cl.id_country = c.id_country AND cl.id_lang = ' . VrkBridgeShop::langId() . '
            WHERE c.active = 1 ORDER BY cl.name', function ($r) use (&$out) {
                $out[] = ['id' => (int) $r['id_country'], 'name' => (string) $r['name']];
            });

        return $out;
    }
}
