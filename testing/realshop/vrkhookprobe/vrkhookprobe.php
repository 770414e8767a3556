<?php
/**
 * A small module for the tests: it listens to the hooks another module (a marketplace feed, an
 * ERP link) listens to and writes one row per call, so a test sees which hooks a write fired.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

class Vrkhookprobe extends Module
{
    const HOOKS = ['actionProductUpdate', 'actionUpdateQuantity', 'actionOrderStatusPostUpdate',
        'actionAdminOrdersTrackingNumberUpdate', 'actionObjectCustomerUpdateAfter', 'actionCategoryUpdate',
        'actionObjectSpecificPriceAddAfter'];

    public function __construct()
    {
        $this->name = 'vrkhookprobe';
        $this->version = '1.0.0';
        $this->author = 'Tarnwick';
        $this->need_instance = 0;
        $this->ps_versions_compliancy = ['min' => '1.7.0.0', 'max' => '9.99.99'];
        parent::__construct();
        $this->displayName = 'vrkhookprobe';
        $this->description = 'Sonde des crochets, pour les tests';
    }

    public function install()
    {
        return parent::install()
            && Db::getInstance()->execute('CREATE TABLE IF NOT EXISTS `' . _DB_PREFIX_ . 'vrkhookprobe` (
                `id` INT UNSIGNED NOT NULL AUTO_INCREMENT, `hook` VARCHAR(64) NOT NULL, `entity_id` INT UNSIGNED NOT NULL,
                `detail` VARCHAR(255) NOT NULL DEFAULT \'\', PRIMARY KEY (`id`)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4')
            && $this->registerHook(self::HOOKS);
    }

    public function uninstall()
    {
        Db::getInstance()->execute('DROP TABLE IF EXISTS `' . _DB_PREFIX_ . 'vrkhookprobe`');

        return parent::uninstall();
    }

    private function seen($hook, $id, $detail = '')
    {
        Db::getInstance()->insert('vrkhookprobe', ['hook' => pSQL($hook), 'entity_id' => (int) $id, 'detail' => pSQL($detail)]);
    }

    public function hookActionProductUpdate($params)
    {
        // the product object the listeners read, as the batch left it
        $p = isset($params['product']) ? $params['product'] : null;
        $this->seen('actionProductUpdate', (int) $params['id_product'], is_object($p) ? (string) $p->price : '');
    }

    public function hookActionUpdateQuantity($params)
    {
        $this->seen('actionUpdateQuantity', (int) $params['id_product'], (string) $params['quantity']);
    }

    public function hookActionOrderStatusPostUpdate($params)
    {
        $this->seen('actionOrderStatusPostUpdate', (int) $params['id_order'], (string) $params['newOrderStatus']->id);
    }

    public function hookActionAdminOrdersTrackingNumberUpdate($params)
    {
        $this->seen('actionAdminOrdersTrackingNumberUpdate', (int) $params['order']->id, (string) $params['carrier']->id);
    }

    public function hookActionObjectCustomerUpdateAfter($params)
    {
        $this->seen('actionObjectCustomerUpdateAfter', (int) $params['object']->id);
    }

    public function hookActionCategoryUpdate($params)
    {
        $this->seen('actionCategoryUpdate', (int) $params['category']->id);
    }

    public function hookActionObjectSpecificPriceAddAfter($params)
    {
        $this->seen('actionObjectSpecificPriceAddAfter', (int) $params['object']->id_product);
        if ((string) (float) $params['object']->reduction === '0.4321') {
            // a listener's fault, as a module with a bug has one: a PHP Error, not an Exception
            strlen([]);
        }
    }
}
