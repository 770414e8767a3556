<?php
/**
 * Tables and hooks of the module. Each concern keeps its tables in its own pair of files,
 * sql/install-NAME.sql and sql/uninstall-NAME.sql, run in name order; install() is idempotent,
 * so every upgrade script can call it to add what a newer version brings.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

class VrkBridgeInstaller
{
    /** @return string[] every hook the module registers */
    public static function hooks()
    {
        return array_merge(['addWebserviceResources'], Vrkbridge::FEED_HOOKS);
    }

    /** Oldest PrestaShop served, and the PHP versions needed (PrestaShop 9 loads src/, written for 8.1). */
    const PS_MIN = '1.6.1.0';
    const PS_BEYOND = '10.0.0';
    const PHP_MIN = '5.6.0';
    const PHP_MIN_ADMIN_API = '8.1.0';

    /**
     * What stops the module from serving this shop, in the keeper's words: versions, then the
     * classes its own loader cannot find. Looks at nothing outside this process.
     *
     * @return string[] empty when all is well
     */
    public static function problems($psVersion, $phpVersion)
    {
        $out = [];
        if (version_compare($psVersion, self::PS_MIN, '<') || version_compare($psVersion, self::PS_BEYOND, '>=')) {
            $out[] = 'PrestaShop ' . $psVersion . ' non pris en charge (1.6.1 à 9)';
        }
        $adminApi = version_compare($psVersion, '9.0.0', '>=');
        if (version_compare($phpVersion, self::PHP_MIN, '<')) {
            $out[] = 'PHP ' . $phpVersion . ' trop ancien (5.6 au moins)';
        } elseif ($adminApi && version_compare($phpVersion, self::PHP_MIN_ADMIN_API, '<')) {
            $out[] = 'PHP ' . $phpVersion . ' trop ancien pour l\'Admin API de PrestaShop 9 (8.1 au moins)';
        }
        if (!$out) {
            $missing = VrkBridgeAutoload::missing($adminApi);
            if ($missing) {
                $out[] = 'classes introuvables par le chargeur du module (fichiers absents ?) : ' . implode(', ', $missing);
            }
        }

        return $out;
    }

    public static function install(Module $module)
    {
        foreach (self::sqlFiles('install') as $file) {
            if (!self::runFile($file)) {
                return false;
            }
        }
        foreach (self::hooks() as $hook) {
            if (!$module->isRegisteredInHook($hook) && !$module->registerHook($hook)) {
                return false;
            }
        }
        VrkBridgeChanges::initFloor();

        return true;
    }

    public static function uninstall(Module $module)
    {
        $ok = true;
        foreach (self::sqlFiles('uninstall') as $file) {
            $ok = self::runFile($file) && $ok;
        }
        Configuration::deleteByName(VrkBridgeChanges::FLOOR_KEY);

        return $ok;
    }

    /** @return string[] sql/{kind}-*.sql, in name order */
    public static function sqlFiles($kind)
    {
        $files = glob(__DIR__ . '/../sql/' . $kind . '-*.sql');
        if (!$files) {
            return [];
        }
        sort($files);

        return $files;
    }

    /** Runs one file's statements (separated by ";" at a line's end) with the shop's prefix and engine. */
    public static function runFile($file)
    {
        $sql = str_replace(['PREFIX_', 'ENGINE_TYPE'], [_DB_PREFIX_, _MYSQL_ENGINE_], (string) file_get_contents($file));
        foreach (preg_split('/;\s*[\r\n]+/', $sql) as $statement) {
            $statement = trim($statement);
            if ($statement !== '' && !Db::getInstance()->execute($statement)) {
                return false;
            }
        }

        return true;
    }
}
