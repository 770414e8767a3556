<?php
/**
 * Included by every PrestaShop kernel for each installed module (AppKernel), the Admin API's
 * included: registers the module's own class loader (classes/VrkBridgeAutoload.php). No
 * third-party code, so no Composer run is needed to build the module. Ends quietly outside
 * PrestaShop: an exit here would end the shop's own request.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    return;
}

require_once dirname(__DIR__) . '/classes/VrkBridgeAutoload.php';
VrkBridgeAutoload::register();
