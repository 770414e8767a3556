<?php
/**
 * A bad query value.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

/** A bad query value: answered 200 with {"error": …}, as the program reads it. */
class VrkBridgeBadQuery extends Exception
{
}
