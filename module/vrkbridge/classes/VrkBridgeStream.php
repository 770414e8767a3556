<?php
/**
 * An answer written piece by piece instead of held whole: `write` gets a sink and hands it
 * the JSON text in order; the last member written is "complete": true.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

require_once __DIR__ . '/VrkBridgeLimits.php';

class VrkBridgeStream
{
    /** @var callable */
    private $write;

    public function __construct(callable $write)
    {
        $this->write = $write;
    }

    /** The pieces to $sink, with the closing member. */
    public function writeTo(callable $sink)
    {
        call_user_func($this->write, $sink);
    }

    /** The whole text (a transport that cannot stream, the tests). */
    public function text()
    {
        $out = '';
        $this->writeTo(function ($piece) use (&$out) {
            $out .= $piece;
        });

        return $out;
    }

    /**
     * Sends the answer as it is made: the platform's own output buffers are left, the status
     * and type set here, and PHP's output flushed every 64 KB.
     */
    public function send($prefix = '', $suffix = '')
    {
        while (ob_get_level() > 0) {
            @ob_end_clean();
        }
        $protocol = isset($_SERVER['SERVER_PROTOCOL']) ? $_SERVER['SERVER_PROTOCOL'] : 'HTTP/1.1';
        header($protocol . ' 200 OK', true, 200);
        header('Content-Type: application/json;charset=utf-8');
        header('X-Powered-By: PrestaShop Webservice');
        VrkBridgeLimits::streaming();
        $pending = $prefix;
        $this->writeTo(function ($piece) use (&$pending) {
            $pending .= $piece;
            if (strlen($pending) >= 65536) {
                echo $pending;
                $pending = '';
                flush();
            }
        });
        echo $pending . $suffix;
        flush();
    }
}
