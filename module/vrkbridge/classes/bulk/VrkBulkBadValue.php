<?php
/**
 * A sent value that does not read as its kind.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkBadValue extends Exception
{
}
