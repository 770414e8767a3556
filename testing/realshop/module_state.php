<?php
/**
 * PrestaShop's own view of a module, for the module's lifecycle table:
 *   php module_state.php WWW NAME     (as www-data)   one JSON line
 * {"installed": …, "enabled": …} as PrestaShop's Module class reads them (the module list of the
 * back office and of the console ask the same), and whether PrestaShop finds its folder.
 */
$www = $argv[1];
$name = $argv[2];
define('_PS_ADMIN_DIR_', $www . '/admin-kvr');
require $www . '/config/config.inc.php';
echo json_encode([
    'installed' => (bool) Module::isInstalled($name),
    'enabled' => (bool) Module::isEnabled($name),
    'onDisk' => in_array($name, array_map(function ($m) { return $m->name; }, Module::getModulesOnDisk(true)), true),
]), "\n";
