<?php
/**
 * A row refused with its message; the batch goes on.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkRowError extends Exception
{
}
