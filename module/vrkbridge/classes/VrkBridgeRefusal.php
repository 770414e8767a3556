<?php
/**
 * A refused request.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

/** A refused request (a bulk body, a wrong method): answered with its status and {"message": …}. */
class VrkBridgeRefusal extends Exception
{
    public $status;

    public function __construct($status, $message)
    {
        parent::__construct($message);
        $this->status = (int) $status;
    }
}
