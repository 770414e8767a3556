<?php
/**
 * vrkbridge: the companion module of Kelvaro. Serves the program's reads (and writes) as
 * Webservice resources (PrestaShop 1.7 to 9) and through its front controller (1.5, 1.6),
 * and keeps the change feed the program follows.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

require_once __DIR__ . '/classes/VrkBridgeAutoload.php';
VrkBridgeAutoload::register();
require_once __DIR__ . '/classes/VrkBridgeVersion.php';
require_once __DIR__ . '/classes/VrkBridgeResources.php';
require_once __DIR__ . '/classes/VrkBridgeInstaller.php';
require_once __DIR__ . '/classes/VrkBridgeChanges.php';

class Vrkbridge extends Module
{
    /** Hooks of the change feed: the generic ObjectModel hooks plus those fired without an object. */
    const FEED_HOOKS = [
        'actionObjectAddAfter',
        'actionObjectUpdateAfter',
        'actionObjectDeleteAfter',
        'actionUpdateQuantity',
        'actionOrderStatusPostUpdate',
        'actionProductAttributeDelete',
        'actionCategoryUpdate',
        'actionAdminOrdersTrackingNumberUpdate',
    ];

    public function __construct()
    {
        $this->name = 'vrkbridge';
        $this->tab = 'administration';
        $this->version = VrkBridgeVersion::MODULE;
        $this->author = 'Tarnwick';
        $this->need_instance = 0;
        $this->ps_versions_compliancy = ['min' => '1.6.1.0', 'max' => '9.99.99'];
        $this->bootstrap = true;
        parent::__construct();
        $this->displayName = 'vrkbridge';
        $this->description = 'Module compagnon de Kelvaro : lectures, écritures groupées et journal des changements.';
    }

    /**
     * Checks what the module needs, then its tables and hooks (other parts of the module add
     * theirs in VrkBridgeInstaller::hooks()).
     */
    public function install()
    {
        // only what this process can see: a request to the shop's own address could lock it out
        $problems = VrkBridgeInstaller::problems(_PS_VERSION_, PHP_VERSION);
        if ($problems) {
            foreach ($problems as $problem) {
                $this->_errors[] = 'vrkbridge : ' . $problem;
            }

            return false;
        }
        if (!parent::install()) {
            return false;
        }
        if (!VrkBridgeInstaller::install($this)) {
            $this->_errors[] = 'vrkbridge : création des tables impossible (' . Db::getInstance()->getMsgError() . ')';
            parent::uninstall();

            return false;
        }

        return true;
    }

    public function uninstall()
    {
        return VrkBridgeInstaller::uninstall($this) && parent::uninstall();
    }

    /** The module's resources, added to the Webservice's list (and so to the key page). */
    public function hookAddWebserviceResources($params)
    {
        return VrkBridgeResources::webserviceResources();
    }

    public function hookActionObjectAddAfter($params)
    {
        VrkBridgeChanges::fromObject(isset($params['object']) ? $params['object'] : null, 'add');
    }

    public function hookActionObjectUpdateAfter($params)
    {
        VrkBridgeChanges::fromObject(isset($params['object']) ? $params['object'] : null, 'update');
    }

    public function hookActionObjectDeleteAfter($params)
    {
        VrkBridgeChanges::fromObject(isset($params['object']) ? $params['object'] : null, 'delete');
    }

    public function hookActionUpdateQuantity($params)
    {
        if (!empty($params['id_product'])) {
            VrkBridgeChanges::log('product', (int) $params['id_product']);
        }
    }

    public function hookActionOrderStatusPostUpdate($params)
    {
        if (!empty($params['id_order'])) {
            VrkBridgeChanges::log('order', (int) $params['id_order']);
        }
    }

    public function hookActionProductAttributeDelete($params)
    {
        if (!empty($params['id_product'])) {
            VrkBridgeChanges::log('product', (int) $params['id_product']);
        }
    }

    public function hookActionCategoryUpdate($params)
    {
        if (isset($params['category']) && is_object($params['category']) && !empty($params['category']->id)) {
            VrkBridgeChanges::log('category', (int) $params['category']->id);
        }
    }

    public function hookActionAdminOrdersTrackingNumberUpdate($params)
    {
        if (isset($params['order']) && is_object($params['order']) && !empty($params['order']->id)) {
            VrkBridgeChanges::log('order', (int) $params['order']->id);
        }
    }
}
