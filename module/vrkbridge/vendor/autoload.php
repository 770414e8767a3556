<?php
/**
 * The module's own classes under PrestaShop\Module\Vrkbridge\ (src/), for PrestaShop 9's kernel,
 * which loads an active module's vendor/autoload.php and scans src/ApiPlatform/Resources. The
 * module has no third-party dependency, so no Composer run is needed to build it.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

spl_autoload_register(function ($class) {
    $prefix = 'PrestaShop\\Module\\Vrkbridge\\';
    if (strncmp($class, $prefix, strlen($prefix)) !== 0) {
        return;
    }
    $file = dirname(__DIR__) . '/src/' . str_replace('\\', '/', substr($class, strlen($prefix))) . '.php';
    if (is_file($file)) {
        require $file;
    }
});
