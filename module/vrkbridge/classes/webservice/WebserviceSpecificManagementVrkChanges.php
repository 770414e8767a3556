<?php
/** vrk_changes?cursor=C&limit=L: the change feed after the cursor. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkChanges extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        return VrkBridgeChanges::page($query->int('cursor', 0), $query->limit());
    }
}
