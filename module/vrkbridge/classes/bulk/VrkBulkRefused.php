<?php
/**
 * A bulk body refused whole, before any row is read.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkRefused extends Exception
{
    /** @var int */
    public $status;

    public function __construct($status, $message)
    {
        parent::__construct($message);
        $this->status = (int) $status;
    }
}
