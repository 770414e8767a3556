<?php
/**
 * The module's version and the interface version the program checks, in one place:
 * build-zip.sh reads MODULE for the archive's version file and config.xml.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBridgeVersion
{
    const MODULE = '1.5.0';
    const API = 1;
}
