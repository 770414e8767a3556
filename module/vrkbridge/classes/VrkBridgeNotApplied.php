<?php
/**
 * The module applied nothing of the request: 503 with {"message", "applied": false, "retry"}.
 * "later": the same request may be sent again as it is (the shop was busy, a deadlock undid it);
 * "smaller": the request is too big for the host, its rows go again in smaller parts.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

require_once __DIR__ . '/VrkBridgeRefusal.php';

class VrkBridgeNotApplied extends VrkBridgeRefusal
{
    const LATER = 'later';
    const SMALLER = 'smaller';

    /** @var string later or smaller */
    public $retry;

    public function __construct($retry, $message)
    {
        parent::__construct(503, $message);
        $this->retry = $retry === self::SMALLER ? self::SMALLER : self::LATER;
    }

    public function fields()
    {
        return self::members($this->retry, $this->getMessage());
    }

    /** The answer's members, for a path that cannot throw (a shutdown handler after a fatal error). */
    public static function members($retry, $message)
    {
        return ['message' => (string) $message, 'applied' => false, 'retry' => $retry === self::SMALLER ? self::SMALLER : self::LATER];
    }
}
