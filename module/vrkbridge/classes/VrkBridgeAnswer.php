<?php
/**
 * The one path from a resource's answer, or its failure, to what each door sends: the Webservice
 * and the front controller answer a bad query value 200 {"error"}, the Admin API 400 {"detail"};
 * a refusal keeps its status and {"message"} (and "detail" on the Admin API); anything else is
 * the shop's fault, 500 with a text of the module's own, its PHP or SQL text going to
 * PrestaShop's log under the request's id, never into the answer.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

require_once __DIR__ . '/VrkBridgeBadQuery.php';
require_once __DIR__ . '/VrkBridgeRefusal.php';
require_once __DIR__ . '/VrkBridgeNotApplied.php';
require_once __DIR__ . '/VrkBridgeQuery.php';
require_once __DIR__ . '/VrkBridgeJson.php';

class VrkBridgeAnswer
{
    const WEBSERVICE = 'webservice';
    const FRONT = 'front';
    const ADMIN = 'admin';

    /** @var string the door of the request being served */
    public static $door = self::WEBSERVICE;
    /** @var string|null */
    private static $requestId;

    /**
     * Serves one request through the resource object ($resource->answer(query, method, body)).
     *
     * @return array{0: int, 1: string} status and JSON body
     */
    public static function serve($door, $resource, $method, array $params, $body)
    {
        self::$door = $door;
        // a database error must not reach the Webservice's own error list (it carries the SQL)
        $was = isset($GLOBALS['webservice_call']) ? $GLOBALS['webservice_call'] : null;
        $GLOBALS['webservice_call'] = false;
        set_error_handler([__CLASS__, 'phpError']);
        try {
            $answer = [200, $resource->answer(new VrkBridgeQuery($params), $method, (string) $body)];
        } catch (Exception $e) {
            $answer = self::failure($e);
        } catch (Throwable $e) {
            $answer = self::failure($e);
        }
        restore_error_handler();
        $GLOBALS['webservice_call'] = $was;

        return $answer;
    }

    /** @return array{0: int, 1: string} the answer a failure gets at the request's door */
    public static function failure($e)
    {
        if ($e instanceof VrkBridgeBadQuery) {
            if (self::$door === self::ADMIN) {
                return [400, self::body(['message' => $e->getMessage()])];
            }

            return [200, VrkBridgeJson::encode(['error' => $e->getMessage()])];
        }
        if ($e instanceof VrkBridgeNotApplied) {
            return [503, self::body($e->fields())];
        }
        if ($e instanceof VrkBridgeRefusal) {
            return [$e->status, self::body(['message' => $e->getMessage()])];
        }
        self::log($e);

        return [500, self::body(['message' => self::shopFault()])];
    }

    /** The members of a refusal as the request's door carries them (the Admin API reads `detail`). */
    public static function body(array $members)
    {
        if (self::$door === self::ADMIN) {
            $members = ['detail' => $members['message']] + $members;
        }

        return VrkBridgeJson::encode($members);
    }

    /** The module's own text for a fault of the shop, naming where its log has the details. */
    public static function shopFault()
    {
        return 'erreur de la boutique : détail dans son journal (Paramètres avancés › Logs), requête ' . self::requestId();
    }

    /** The id every log line of this request carries. */
    public static function requestId()
    {
        if (self::$requestId === null) {
            self::$requestId = substr(sha1(uniqid((string) mt_rand(), true)), 0, 12);
        }

        return self::$requestId;
    }

    /** A failure's own text, for PrestaShop's log only. */
    public static function log($e, $what = null)
    {
        $text = 'vrkbridge ' . self::requestId() . ': ' . ($what !== null ? $what . ': ' : '')
            . (is_object($e) ? get_class($e) . ': ' . $e->getMessage() . ' (' . basename($e->getFile()) . ':' . $e->getLine() . ')' : (string) $e);
        if (class_exists('PrestaShopLogger')) {
            PrestaShopLogger::addLog(Tools::substr($text, 0, 4000), 3, null, null, null, true);
        }
    }

    /** @var array<string, true> the warnings logged for this request, each once */
    private static $warned = [];

    /** PHP's warnings and notices while a request is served go to the log (once each), not into the answer. */
    public static function phpError($errno, $errstr, $errfile = '', $errline = 0)
    {
        if ($errno & (E_DEPRECATED | E_USER_DEPRECATED | E_STRICT)) {
            return true;
        }
        $text = 'PHP ' . $errno . ': ' . $errstr . ' (' . basename($errfile) . ':' . $errline . ')';
        if ((error_reporting() & $errno) && !isset(self::$warned[$text])) {
            self::$warned[$text] = true;
            self::log($text);
        }

        return true;
    }
}
