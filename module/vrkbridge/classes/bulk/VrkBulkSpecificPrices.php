<?php
/**
 * A product row's `specificPrice`: a creation under its clientKey (sent again, it makes
 * nothing), a deletion by that key, or a change of period while the price still holds the
 * period expected; through PrestaShop's SpecificPrice class, which clears the price caches and
 * fires the hooks. The key, the campaign and the creation's own description are kept beside
 * the price in the module's table.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkSpecificPrices
{
    const OPEN = '0000-00-00 00:00:00';

    /** @var VrkBulkContext */
    private $ctx;

    public function __construct(VrkBulkContext $ctx)
    {
        $this->ctx = $ctx;
    }

    public function apply($pid, $doc, $force)
    {
        if (!is_array($doc)) {
            throw new VrkBulkRowError('specificPrice : objet attendu');
        }
        $key = isset($doc['clientKey']) && is_string($doc['clientKey']) ? $doc['clientKey'] : null;
        if ($key !== null && strlen($key) > 64) {
            throw new VrkBulkRowError('specificPrice : clientKey trop long (64 caractères au plus)');
        }
        if (isset($doc['delete']) && $doc['delete'] === true) {
            $gone = $this->ctx->forgetClientKey($key, 'specificPrice');
            if ($gone !== null) {
                $sp = new SpecificPrice($gone);
                if (Validate::isLoadedObject($sp) && !$sp->delete()) {
                    throw new VrkBulkRowError('prix spécifique ' . $gone . ' : suppression refusée');
                }
                Db::getInstance()->execute('DELETE FROM `' . _DB_PREFIX_ . 'vrk_price_tag` WHERE `id_specific_price` = ' . (int) $gone, false);
            }

            return;
        }
        if (isset($doc['update']) && is_array($doc['update'])) {
            $this->redate($pid, $key, $doc, $force);

            return;
        }
        if ($key !== null && $this->ctx->clientKey($key, 64) !== null) {
            return; // a creation sent again (a retried batch) creates nothing more
        }
        $this->create($pid, $key, $doc);
    }

    private static function date($v, $name)
    {
        if (!is_string($v)) {
            throw new VrkBulkRowError('specificPrice : ' . $name . ' invalide');
        }
        if ($v === '' || strncmp($v, '0000', 4) === 0) {
            return self::OPEN;
        }
        if (preg_match('/^\d{4}-\d{2}-\d{2}$/', $v)) {
            $v .= ' 00:00:00';
        }
        if (!preg_match('/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/', $v) || !Validate::isDate($v)) {
            throw new VrkBulkRowError('specificPrice : ' . $name . ' invalide : ' . $v);
        }

        return $v;
    }

    /** A period bound as the reads give it: the empty text for an open bound. */
    private static function shown($v)
    {
        return strncmp((string) $v, '0000', 4) === 0 ? '' : (string) $v;
    }

    private static function count($doc, $k, $default)
    {
        if (!isset($doc[$k])) {
            return $default;
        }
        if (!is_int($doc[$k]) || $doc[$k] < 0) {
            throw new VrkBulkRowError('specificPrice : ' . $k . ' invalide');
        }

        return $doc[$k];
    }

    private function create($pid, $key, array $doc)
    {
        $target = self::count($doc, 'productId', $pid);
        if ($target !== (int) $pid) {
            throw new VrkBulkRowError('specificPrice : productId ' . $target . ' différent du produit ' . $pid);
        }
        $type = isset($doc['reductionType']) ? $doc['reductionType'] : 'percentage';
        if (!in_array($type, ['percentage', 'amount'], true)) {
            throw new VrkBulkRowError('specificPrice : reductionType invalide');
        }
        try {
            $reduction = VrkBulkValue::decimal(isset($doc['reduction']) ? $doc['reduction'] : '0');
            $fixed = VrkBulkValue::decimal(isset($doc['fixedPrice']) ? $doc['fixedPrice'] : '-1');
        } catch (VrkBulkBadValue $e) {
            throw new VrkBulkRowError('specificPrice : valeur invalide');
        }
        if (VrkBulkValue::compareDecimal($reduction, '0') < 0 || ($type === 'percentage' && VrkBulkValue::compareDecimal($reduction, '1') > 0)) {
            throw new VrkBulkRowError('specificPrice : réduction hors limites : ' . $reduction);
        }
        if (VrkBulkValue::compareDecimal($fixed, '0') < 0 && $fixed !== '-1') {
            throw new VrkBulkRowError('specificPrice : prix fixe invalide : ' . $fixed);
        }
        $from = self::date(isset($doc['from']) ? $doc['from'] : '', 'from');
        $to = self::date(isset($doc['to']) ? $doc['to'] : '', 'to');
        if ($from !== self::OPEN && $to !== self::OPEN && $to < $from) {
            throw new VrkBulkRowError('specificPrice : fin avant le début');
        }
        $group = self::count($doc, 'groupId', 0);
        $country = self::count($doc, 'countryId', 0);
        if ($group && !Db::getInstance()->getValue('SELECT 1 FROM `' . _DB_PREFIX_ . 'group` WHERE `id_group` = ' . (int) $group, false)) {
            throw new VrkBulkRowError('groupe ' . $group . ' introuvable');
        }
        $sp = new SpecificPrice();
        $sp->id_product = (int) $pid;
        $sp->id_product_attribute = self::count($doc, 'attributeId', 0);
        $sp->id_shop = (int) $this->ctx->shopId;
        $sp->id_shop_group = 0;
        $sp->id_currency = self::count($doc, 'currencyId', 0);
        $sp->id_country = $country;
        $sp->id_group = $group;
        $sp->id_customer = self::count($doc, 'customerId', 0);
        $sp->id_cart = 0;
        $sp->id_specific_price_rule = 0;
        $sp->price = VrkBulkValue::money($fixed);
        $sp->from_quantity = max(1, self::count($doc, 'fromQuantity', 1));
        $sp->reduction = VrkBulkValue::money($reduction);
        $sp->reduction_tax = !isset($doc['reductionTax']) || $doc['reductionTax'] === true ? 1 : 0;
        $sp->reduction_type = $type;
        $sp->from = $from;
        $sp->to = $to;
        if (SpecificPrice::exists($sp->id_product, $sp->id_product_attribute, $sp->id_shop, $sp->id_group, $sp->id_country, $sp->id_currency, $sp->id_customer, $sp->from_quantity, $sp->from, $sp->to)) {
            throw new VrkBulkRowError('un prix spécifique existe déjà pour ces conditions');
        }
        if (!$sp->add()) {
            throw new VrkBulkRowError('prix spécifique refusé par PrestaShop');
        }
        $this->ctx->keepClientKey($key, 'specificPrice', (int) $sp->id);
        $campaign = isset($doc['campaign']) && is_string($doc['campaign']) ? $doc['campaign'] : null;
        Db::getInstance()->insert('vrk_price_tag', [
            'id_specific_price' => (int) $sp->id,
            'client_key' => $key === null ? null : pSQL($key),
            'campaign' => $campaign === null ? null : pSQL($campaign),
            'promo_doc' => pSQL(VrkBulkEntity::json($doc)),
        ], true);
    }

    /** {clientKey, update: {from, to}, expect: {from, to}}: moves the price while it still has `expect`. */
    private function redate($pid, $key, array $doc, $force)
    {
        $hit = $this->ctx->clientKey($key);
        $row = $hit && $hit[0] === 'specificPrice' ? VrkBulkEntity::lockedRow('SELECT `id_specific_price`, `id_product`, `from`, `to`
            FROM `' . _DB_PREFIX_ . 'specific_price` WHERE `id_specific_price` = ' . (int) $hit[1]) : false;
        if (!$row || (int) $row['id_product'] !== (int) $pid) {
            throw new VrkBulkRowError('prix spécifique introuvable : ' . VrkBulkEntity::json($key));
        }
        $update = $doc['update'];
        if (!isset($update['from'], $update['to']) || !is_string($update['from']) || !is_string($update['to'])) {
            throw new VrkBulkRowError('specificPrice : update.from et update.to attendus');
        }
        $expect = isset($doc['expect']) && is_array($doc['expect']) ? $doc['expect'] : [];
        $current = ['from' => self::shown($row['from']), 'to' => self::shown($row['to'])];
        if (!$force) {
            foreach (['from', 'to'] as $k) {
                if (array_key_exists($k, $expect) && self::date($expect[$k], $k) !== self::date($current[$k], $k)) {
                    // no message: the program words a conflict from `current` itself
                    throw new VrkBulkConflict(null, ['specificPrice' => $current]);
                }
            }
        }
        $sp = new SpecificPrice((int) $row['id_specific_price']);
        $sp->from = self::date($update['from'], 'from');
        $sp->to = self::date($update['to'], 'to');
        if (!$sp->update()) {
            throw new VrkBulkRowError('prix spécifique refusé par PrestaShop');
        }
        $stored = json_decode((string) Db::getInstance()->getValue('SELECT `promo_doc` FROM `' . _DB_PREFIX_ . 'vrk_price_tag`
            WHERE `id_specific_price` = ' . (int) $sp->id, false), true);
        if (is_array($stored)) {
            $stored['from'] = $update['from'];
            $stored['to'] = $update['to'];
            Db::getInstance()->update('vrk_price_tag', ['promo_doc' => pSQL(VrkBulkEntity::json($stored))], '`id_specific_price` = ' . (int) $sp->id);
        }
    }
}
