<?php
/**
 * A request's body, read only up to the cap: twice the largest body the program's batches make
 * (a category's picture at its largest, sent inline; tests/BodyCapTest.php measures it), so a body far
 * bigger is refused before anything decodes it.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBridgeBody
{
    const MAX_BYTES = 22400316;

    /** @return string|null the body, or null when it is over the cap */
    public static function read($stream = 'php://input')
    {
        if (isset($_SERVER['CONTENT_LENGTH']) && ctype_digit((string) $_SERVER['CONTENT_LENGTH'])
            && strlen((string) $_SERVER['CONTENT_LENGTH']) < 19 && (int) $_SERVER['CONTENT_LENGTH'] > self::MAX_BYTES) {
            return null;
        }
        $body = @file_get_contents($stream, false, null, 0, self::MAX_BYTES + 1);
        if ($body === false) {
            return '';
        }

        return strlen($body) > self::MAX_BYTES ? null : $body;
    }

    /** The refusal of a body over the cap, at the request's door. */
    public static function tooBig($door)
    {
        VrkBridgeAnswer::$door = $door;

        return VrkBridgeAnswer::failure(new VrkBridgeRefusal(413, self::tooBigText()));
    }

    public static function tooBigText()
    {
        return 'corps trop grand : plus de ' . self::MAX_BYTES . ' octets (envoyez des lots plus petits)';
    }
}
