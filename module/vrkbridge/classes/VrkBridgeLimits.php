<?php
/**
 * The host's limits: memory and time raised where the host lets PHP raise them, what was
 * got said in vrk_meta, and a PHP fatal on either (memory, time) answered as a refusal the
 * program splits rather than a bare 500, when nothing of the answer was sent yet.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

require_once __DIR__ . '/VrkBridgeNotApplied.php';
require_once __DIR__ . '/VrkBridgeAnswer.php';

class VrkBridgeLimits
{
    /** The memory a request asks for; a host that set less as php_admin_value keeps its own. */
    const MEMORY = '512M';
    /** Freed first by the shutdown handler, so that answering a memory fatal has room. */
    const RESERVE_BYTES = 262144;

    /** @var string|null */
    private static $reserve;
    /** @var bool */
    private static $guarding = false;
    /** @var bool set once a streamed answer began: a fatal then can only cut it */
    private static $sending = false;

    public static function raise()
    {
        if (function_exists('set_time_limit')) {
            @set_time_limit(VrkBridgeShop::TIME_LIMIT);
        }
        $now = self::bytes((string) ini_get('memory_limit'));
        if ($now > 0 && $now < self::bytes(self::MEMORY)) {
            @ini_set('memory_limit', self::MEMORY);
        }
    }

    /** Bytes of memory a request may use now, 0 for no limit. */
    public static function memoryLimit()
    {
        return max(0, self::bytes((string) ini_get('memory_limit')));
    }

    /** Seconds of work a request may take now, 0 for no limit. */
    public static function timeLimit()
    {
        return max(0, (int) ini_get('max_execution_time'));
    }

    /** "128M", "1G", "-1" as PHP reads them; -1 for no limit. */
    public static function bytes($text)
    {
        $text = trim($text);
        if ($text === '' || $text === '-1') {
            return -1;
        }
        $n = (int) $text;
        switch (strtolower(substr($text, -1))) {
            case 'g':
                $n *= 1024;
                // no break
            case 'm':
                $n *= 1024;
                // no break
            case 'k':
                $n *= 1024;
        }

        return $n;
    }

    /** Raises the limits and watches the request for a fatal of memory or time. */
    public static function guard()
    {
        self::raise();
        if (self::$guarding) {
            return;
        }
        self::$guarding = true;
        self::$reserve = str_repeat(' ', self::RESERVE_BYTES);
        register_shutdown_function([__CLASS__, 'onShutdown']);
    }

    public static function streaming()
    {
        self::$sending = true;
    }

    /** The refusal for a fatal error's message, or null when it is no host limit. */
    public static function refusal($message)
    {
        if (strpos($message, 'Allowed memory size') !== false || strpos($message, 'Out of memory') !== false) {
            $which = 'mémoire';
            $detail = 'memory_limit ' . ini_get('memory_limit');
        } elseif (strpos($message, 'Maximum execution time') !== false) {
            $which = 'temps';
            $detail = 'max_execution_time ' . ini_get('max_execution_time') . ' s';
        } else {
            return null;
        }

        return VrkBridgeNotApplied::members(VrkBridgeNotApplied::SMALLER, 'limite de l\'hébergement atteinte ('
            . $which . ') : ' . $detail . ', la demande doit être coupée en parts plus petites');
    }

    public static function onShutdown()
    {
        self::$reserve = null;
        $error = error_get_last();
        if (!$error || !in_array($error['type'], [E_ERROR, E_CORE_ERROR, E_COMPILE_ERROR, E_USER_ERROR], true)) {
            return;
        }
        $refusal = self::refusal((string) $error['message']);
        if ($refusal === null || self::$sending || headers_sent()) {
            // a streamed answer already under way ends without its last member: the program
            // reads it as the same limit
            return;
        }
        while (ob_get_level() > 0) {
            @ob_end_clean();
        }
        $protocol = isset($_SERVER['SERVER_PROTOCOL']) ? $_SERVER['SERVER_PROTOCOL'] : 'HTTP/1.1';
        header($protocol . ' 503 Service Unavailable', true, 503);
        header('Content-Type: application/json;charset=utf-8');
        // as the request's door carries a refusal (the Admin API reads `detail`)
        echo VrkBridgeAnswer::body($refusal);
    }
}
