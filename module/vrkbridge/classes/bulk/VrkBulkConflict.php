<?php
/**
 * A row whose expected values differ from the stored ones.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkConflict extends Exception
{
    /** @var mixed */
    public $current;

    public function __construct($message, $current)
    {
        parent::__construct((string) $message);
        $this->current = $current;
        $this->hasMessage = $message !== null;
    }

    /** @var bool a conflict the program words from `current` itself carries no message */
    public $hasMessage;
}
