<?php
/** The order locks the reads show as `lockedBy`: the module's lock table, lapsed locks left out. */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBridgeLocks
{
    /** @return array<int, string> station by order id */
    public static function holders(array $orderIds)
    {
        return VrkBulkOrders::lockHolders($orderIds);
    }
}
