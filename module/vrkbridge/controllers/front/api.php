<?php
/**
 * The module's resources for shops whose Webservice cannot take them (PrestaShop 1.5, 1.6):
 *   index.php?fc=module&module=vrkbridge&controller=api&resource=vrk_…&…
 * The Webservice key comes by HTTP basic authentication, as for /api/; it is compared in constant
 * time with the shop's keys, then its permission on the resource and method is checked.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

require_once _PS_MODULE_DIR_ . 'vrkbridge/classes/VrkBridgeResources.php';

class VrkbridgeApiModuleFrontController extends ModuleFrontController
{
    public $ajax = true;
    public $ssl = false;
    /** PrestaShop names its version to an authenticated caller only. */
    private static $authenticated = false;

    /** No page, cookie or cart: the request is answered here. */
    public function init()
    {
        VrkBridgeResources::load();
        $method = isset($_SERVER['REQUEST_METHOD']) ? strtoupper($_SERVER['REQUEST_METHOD']) : 'GET';
        // read from the query itself: an array form (resource[]=…) is no resource, and no PHP warning
        $resource = isset($_GET['resource']) && is_string($_GET['resource']) ? $_GET['resource'] : '';
        if (!$this->module || !$this->module->active) {
            self::send(404, VrkBridgeJson::encode(['message' => 'module vrkbridge inactif']));
        }
        if (!Configuration::get('PS_WEBSERVICE')) {
            self::sendError(503, 22, 'The PrestaShop webservice is disabled. Please activate it in the PrestaShop Back Office');
        }
        $account = self::account(self::requestKey());
        if ($account === null) {
            header('WWW-Authenticate: Basic realm="Welcome to PrestaShop Webservice, please enter the authentication key as the login. No password required."');
            self::sendError(401, 17, 'Authentification requise');
        }
        self::$authenticated = true;
        if (!array_key_exists($resource, VrkBridgeResources::RESOURCES) || !class_exists(VrkBridgeResources::className($resource), false)) {
            self::sendError(400, 27, 'Resource of type "' . $resource . '" does not exists');
        }
        // the refusals of the Webservice itself, with its statuses and codes
        $methods = self::permittedMethods($account, $resource);
        if (!$methods) {
            self::sendError(401, 26, 'Resource of type "' . $resource . '" is not allowed with this authentication key');
        }
        $wanted = VrkBridgeResources::RESOURCES[$resource][0];
        if ($method !== $wanted && !($method === 'HEAD' && $wanted === 'GET')) {
            self::sendError(405, 101, 'Method ' . $method . ' is not allowed for the resource ' . $resource);
        }
        if (!in_array($method, $methods, true)) {
            self::sendError(405, 25, 'Method ' . $method . ' is not allowed for the resource ' . $resource . ' with this authentication key');
        }
        $params = $_GET;
        foreach (['fc', 'module', 'controller', 'resource', 'id_lang', 'isolang'] as $k) {
            unset($params[$k]);
        }
        // the dependency container PrestaShop's own init would build (PDF documents and their
        // translator look it up), without the page, cookie and cart that init makes
        if (method_exists($this, 'buildContainer') && $this->getContainer() === null) {
            $this->container = $this->buildContainer();
            Context::getContext()->controller = $this;
        }
        $class = VrkBridgeResources::className($resource);
        $handler = new $class();
        VrkBridgeLimits::guard();
        $body = $method === 'POST' ? VrkBridgeBody::read() : '';
        if ($body === null) {
            list($status, $json) = VrkBridgeBody::tooBig(VrkBridgeAnswer::FRONT);
        } else {
            list($status, $json) = VrkBridgeAnswer::serve(VrkBridgeAnswer::FRONT, $handler, $method, $params, $body);
        }
        if ($json instanceof VrkBridgeStream) {
            $json->send();
            exit;
        }
        self::send($status, $json);
    }

    /** The key of the request: basic authentication, however the server hands it to PHP. */
    private static function requestKey()
    {
        if (isset($_SERVER['PHP_AUTH_USER'])) {
            return trim($_SERVER['PHP_AUTH_USER']);
        }
        foreach (['HTTP_AUTHORIZATION', 'REDIRECT_HTTP_AUTHORIZATION'] as $h) {
            if (isset($_SERVER[$h]) && preg_match('/^Basic\s+(\S+)$/i', $_SERVER[$h], $m)) {
                $pair = explode(':', (string) base64_decode($m[1]), 2);

                return trim($pair[0]);
            }
        }

        return '';
    }

    /** The id of the active account whose key matches, compared in constant time; null for none. */
    private static function account($key)
    {
        if (strlen($key) !== 32) {
            return null;
        }
        $found = null;
        $rows = Db::getInstance()->executeS('SELECT a.id_webservice_account, a.`key`, a.active
            FROM ' . _DB_PREFIX_ . 'webservice_account a
            INNER JOIN ' . _DB_PREFIX_ . 'webservice_account_shop s ON s.id_webservice_account = a.id_webservice_account
                AND s.id_shop = ' . (int) Context::getContext()->shop->id);
        foreach ($rows ?: [] as $r) {
            if (self::sameKey((string) $r['key'], $key) && (int) $r['active'] === 1) {
                $found = (int) $r['id_webservice_account'];
            }
        }

        return $found;
    }

    private static function sameKey($a, $b)
    {
        if (function_exists('hash_equals')) {
            return hash_equals($a, $b);
        }
        if (strlen($a) !== strlen($b)) {
            return false;
        }
        $diff = 0;
        for ($i = 0; $i < strlen($a); ++$i) {
            $diff |= ord($a[$i]) ^ ord($b[$i]);
        }

        return $diff === 0;
    }

    /** @return string[] the methods the account may use on the resource */
    private static function permittedMethods($account, $resource)
    {
        $out = [];
        foreach (Db::getInstance()->executeS('SELECT method FROM ' . _DB_PREFIX_ . 'webservice_permission
            WHERE id_webservice_account = ' . (int) $account . ' AND resource = \'' . pSQL($resource) . '\'') ?: [] as $r) {
            $out[] = strtoupper($r['method']);
        }

        return $out;
    }

    /** PrestaShop's own error document, for the refusals the Webservice would give. */
    private static function sendError($status, $code, $message)
    {
        header('Content-Type: text/xml;charset=utf-8');
        self::send($status, '<?xml version="1.0" encoding="UTF-8"?>' . "\n" . '<prestashop xmlns:xlink="http://www.w3.org/1999/xlink">'
            . "\n<errors>\n<error>\n<code><![CDATA[" . (int) $code . ']]></code>' . "\n<message><![CDATA["
            . str_replace(']]>', ']]]]><![CDATA[>', $message) . "]]></message>\n</error>\n</errors>\n</prestashop>\n", false);
    }

    private static function send($status, $body, $json = true)
    {
        while (ob_get_level() > 0) {
            ob_end_clean();
        }
        $texts = [200 => 'OK', 400 => 'Bad Request', 401 => 'Unauthorized', 404 => 'Not Found', 405 => 'Method Not Allowed',
            413 => 'Payload Too Large', 500 => 'Internal Server Error', 503 => 'Service Unavailable'];
        $protocol = isset($_SERVER['SERVER_PROTOCOL']) ? $_SERVER['SERVER_PROTOCOL'] : 'HTTP/1.1';
        header($protocol . ' ' . $status . ' ' . (isset($texts[$status]) ? $texts[$status] : ''), true, $status);
        if ($json) {
            header('Content-Type: application/json;charset=utf-8');
        }
        header('X-Powered-By: PrestaShop Webservice');
        if (self::$authenticated) {
            header('PSWS-Version: ' . _PS_VERSION_);
        }
        echo $body;
        exit;
    }
}
