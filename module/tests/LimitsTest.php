<?php
use PHPUnit\Framework\TestCase;

/** The host's limits as PHP writes them, the refusal of a fatal, and a streamed answer's text. */
final class LimitsTest extends TestCase
{
    public static function sizes()
    {
        return [['64M', 67108864], ['512m', 536870912], ['1G', 1073741824], ['128K', 131072], ['1048576', 1048576],
            ['-1', -1], ['', -1]];
    }

    /** @dataProvider sizes */
    public function testBytes($text, $bytes)
    {
        $this->assertSame($bytes, VrkBridgeLimits::bytes($text));
    }

    public static function fatals()
    {
        return [
            ['Allowed memory size of 67108864 bytes exhausted (tried to allocate 20480 bytes)', 'mémoire'],
            ['Maximum execution time of 10 seconds exceeded', 'temps'],
            ['Out of memory (allocated 1234) (tried to allocate 5678 bytes)', 'mémoire'],
            ['Call to undefined function nowhere()', null],
        ];
    }

    /** @dataProvider fatals */
    public function testTheRefusalOfAFatal($message, $which)
    {
        $refusal = VrkBridgeLimits::refusal($message);
        if ($which === null) {
            $this->assertNull($refusal);

            return;
        }
        $this->assertSame(['message', 'applied', 'retry'], array_keys($refusal));
        $this->assertStringStartsWith('limite de l\'hébergement atteinte (' . $which . ') : ', $refusal['message']);
        $this->assertFalse($refusal['applied']);
        $this->assertSame('smaller', $refusal['retry']);
    }

    public function testAStreamedAnswerIsItsPiecesInOrder()
    {
        $stream = new VrkBridgeStream(function ($out) {
            $out('{"items":[');
            $out('1,2');
            $out('],"complete":true}');
        });
        $this->assertSame('{"items":[1,2],"complete":true}', $stream->text());
    }
}
