<?php
/**
 * Changes the real shop through PrestaShop's own classes, as the back office or another module
 * would, for the tests: php shop_edit.php WWW ACTION ARGS… (as www-data). Prints one JSON line.
 *   product-price ID PRICE [TAX_RULES_GROUP]  Product::update
 *   product-active ID 0|1      Product::update, the product shown to visitors or not
 *   stock ID QUANTITY          StockAvailable::setQuantity
 *   category-name ID NAME      Category::update (every language)
 *   customer-name ID LASTNAME  Customer::update
 *   address ID_CUSTOMER CITY   the customer's first address, Address::update
 *   order-state ID STATE       OrderHistory::changeIdOrderState + add (no e-mail)
 *   invoice ID                 the order's invoice (Order::setInvoice)
 *   product-delete ID          Product::delete
 *   feed-age DAYS              dates every feed row DAYS days back (to test the retention)
 *   trim                       runs the feed's retention now
 *   product-set ID JSON        Product::update with {field: value, lang: {field: value}} (language 1)
 *   config NAME VALUE          Configuration::updateGlobalValue
 *   drop-module-data           the module's "Supprimer les données du module"
 *   setting NAME VALUE         Configuration::updateValue
 *   product-ecotax ID ECOTAX   Product::update
 *   impact ID_PA IMPACT        Combination::update (price impact)
 *   specific-price JSON        SpecificPrice::add of the members given (id_product, reduction…)
 *   rule NAME CATEGORY PCT     a catalogue rule "−PCT %" on a category, applied as the back office does
 *   rule-delete ID             SpecificPriceRule::delete
 *   price-static ID [ID_PA]    Product::getPriceStatic for an unlogged visitor (and its specific price)
 */
$www = $argv[1];
$action = $argv[2];
$args = array_slice($argv, 3);
define('_PS_ADMIN_DIR_', $www . '/admin-kvr');
require $www . '/config/config.inc.php';
$context = Context::getContext();
$context->employee = new Employee(1);
$context->currency = $context->currency ?: Currency::getDefaultCurrency();
$out = ['ok' => true];
switch ($action) {
    case 'product-price':
        $p = new Product((int) $args[0]);
        $p->price = (float) $args[1];
        if (isset($args[2])) {
            $p->id_tax_rules_group = (int) $args[2];
        }
        $out['ok'] = $p->update();
        break;
    case 'product-active':
        $p = new Product((int) $args[0]);
        $p->active = (bool) $args[1];
        $out['ok'] = $p->update();
        break;
    case 'stock':
        StockAvailable::setQuantity((int) $args[0], 0, (int) $args[1]);
        break;
    case 'category-name':
        $c = new Category((int) $args[0]);
        foreach (Language::getIDs(false) as $l) {
            $c->name[$l] = $args[1];
        }
        $out['ok'] = $c->update();
        break;
    case 'customer-name':
        $c = new Customer((int) $args[0]);
        $c->lastname = $args[1];
        $c->passwd = $c->passwd ?: Tools::hash('x');
        $out['ok'] = $c->update();
        break;
    case 'address':
        $id = (int) Address::getFirstCustomerAddressId((int) $args[0]);
        $a = new Address($id);
        $a->city = $args[1];
        $out['ok'] = $a->update();
        break;
    case 'order-state':
        $h = new OrderHistory();
        $h->id_order = (int) $args[0];
        $h->id_employee = 1;
        $h->changeIdOrderState((int) $args[1], (int) $args[0]);
        $out['ok'] = $h->add();
        break;
    case 'invoice':
        $o = new Order((int) $args[0]);
        $o->setInvoice(true);
        $out['invoice'] = (int) $o->invoice_number;
        break;
    case 'product-delete':
        $p = new Product((int) $args[0]);
        $out['ok'] = $p->delete();
        break;
    case 'feed-age':
        $out['ok'] = Db::getInstance()->execute('UPDATE ' . _DB_PREFIX_ . 'vrk_change SET date_add = DATE_SUB(NOW(), INTERVAL ' . (int) $args[0] . ' DAY)');
        break;
    case 'trim':
        require_once _PS_MODULE_DIR_ . 'vrkbridge/classes/VrkBridgeResources.php';
        VrkBridgeResources::load();
        VrkBridgeChanges::trim();
        $out['floor'] = VrkBridgeChanges::floor();
        break;
    case 'product-set':
        $p = new Product((int) $args[0]);
        foreach (json_decode($args[1], true) as $k => $v) {
            if ($k === 'lang') {
                foreach ($v as $field => $text) {
                    $p->{$field}[1] = $text;
                }
            } else {
                $p->$k = $v;
            }
        }
        $out['ok'] = $p->update();
        break;
    case 'config':
        $out['ok'] = Configuration::updateGlobalValue($args[0], $args[1]);
        break;
    case 'drop-module-data':
        require_once _PS_MODULE_DIR_ . 'vrkbridge/classes/VrkBridgeResources.php';
        VrkBridgeResources::load();
        require_once _PS_MODULE_DIR_ . 'vrkbridge/classes/VrkBridgeInstaller.php';
        $out['ok'] = VrkBridgeInstaller::dropData();
        break;
    case 'setting':
        $out['ok'] = Configuration::updateValue($args[0], $args[1]);
        break;
    case 'product-ecotax':
        $p = new Product((int) $args[0]);
        $p->ecotax = (float) $args[1];
        $out['ok'] = $p->update();
        break;
    case 'impact':
        $c = new Combination((int) $args[0]);
        $c->price = (float) $args[1];
        $out['ok'] = $c->update();
        break;
    case 'specific-price':
        $sp = new SpecificPrice();
        $values = array_merge(['id_shop' => 0, 'id_shop_group' => 0, 'id_currency' => 0, 'id_country' => 0, 'id_group' => 0,
            'id_customer' => 0, 'id_product_attribute' => 0, 'id_cart' => 0, 'price' => -1, 'from_quantity' => 1,
            'reduction' => 0, 'reduction_tax' => 1, 'reduction_type' => 'amount', 'from' => '0000-00-00 00:00:00',
            'to' => '0000-00-00 00:00:00'], json_decode($args[0], true));
        foreach ($values as $k => $v) {
            $sp->$k = $v;
        }
        $out['ok'] = $sp->add();
        $out['id'] = (int) $sp->id;
        break;
    case 'rule':
        $r = new SpecificPriceRule();
        $r->name = $args[0];
        $r->id_shop = 1;
        $r->id_currency = 0;
        $r->id_country = 0;
        $r->id_group = 0;
        $r->from_quantity = 1;
        $r->price = -1;
        $r->reduction = (float) $args[2];  // percent, as the back office holds it
        $r->reduction_tax = 1;
        $r->reduction_type = 'percentage';
        $r->from = '0000-00-00 00:00:00';
        $r->to = '0000-00-00 00:00:00';
        $out['ok'] = $r->add();
        $r->addConditions([['type' => 'category', 'value' => (int) $args[1]]]);
        $r->apply();
        $out['id'] = (int) $r->id;
        $out['prices'] = (int) Db::getInstance()->getValue('SELECT COUNT(*) FROM ' . _DB_PREFIX_ . 'specific_price
            WHERE id_specific_price_rule = ' . (int) $r->id);
        break;
    case 'rule-delete':
        $r = new SpecificPriceRule((int) $args[0]);
        $out['ok'] = $r->delete();
        break;
    case 'price-static':
        $sp = null;
        $out['price'] = Product::getPriceStatic((int) $args[0], true, isset($args[1]) ? (int) $args[1] : null, 2,
            null, false, true, 1, false, null, null, null, $sp);
        $out['specificPrice'] = $sp ? (int) $sp['id_specific_price'] : 0;
        break;
    default:
        $out = ['ok' => false, 'error' => 'unknown action ' . $action];
}
echo json_encode($out), "\n";
