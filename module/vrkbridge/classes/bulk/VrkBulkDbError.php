<?php
/**
 * A statement of the bulk write the database refused, with its error number: a lock wait
 * (1205) undoes only that statement, a deadlock (1213) the whole transaction.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkDbError extends RuntimeException
{
    const LOCK_WAIT = 1205;
    const DEADLOCK = 1213;

    /** @var int the database's error number */
    public $errno;

    public function __construct($errno, $message)
    {
        parent::__construct($message);
        $this->errno = (int) $errno;
    }

    /** The last statement's failure, thrown. */
    public static function raise()
    {
        $db = Db::getInstance();

        throw new self((int) $db->getNumberError(), 'vrk_bulk : ' . $db->getMsgError());
    }
}
