<?php
use PHPUnit\Framework\TestCase;

/** Money stays the exact decimal the shop stores; texts stay UTF-8. */
final class JsonTest extends TestCase
{
    public static function decimals()
    {
        return [
            ['12.5', 6, '12.500000'],
            ['12.500000', 6, '12.500000'],
            ['0012.10', 6, '12.100000'],
            ['-0.000000', 6, '0.000000'],
            ['-3.25', 6, '-3.250000'],
            ['', 6, '0.000000'],
            ['abc', 6, '0.000000'],
            ['20', 3, '20.000'],
            ['5.5', 3, '5.500'],
            ['99999999999999.999999', 6, '99999999999999.999999'],
            ['1.2345675', 6, '1.234568'],
            [7, 2, '7.00'],
        ];
    }

    /** @dataProvider decimals */
    public function testDecimal($in, $places, $out)
    {
        $this->assertSame($out, VrkBridgeJson::decimal($in, $places));
    }

    public function testTextsAndSlashesAsTheyAre()
    {
        $this->assertSame('{"name":"Théière « Été » 50%/an","n":null}', VrkBridgeJson::encode(['name' => 'Théière « Été » 50%/an', 'n' => null]));
    }

    public function testABadByteDoesNotFailThePage()
    {
        $out = VrkBridgeJson::encode(['name' => "caf\xE9"]);
        $this->assertNotSame('null', $out);
        $this->assertNotNull(json_decode($out, true));
    }

    public function testPage()
    {
        $this->assertSame('{"items":[{"id":1},{"id":2}],"nextAfterId":2,"hasMore":true,"groups":[]}',
            VrkBridgeJson::page(['{"id":1}', '{"id":2}'], 2, true, ',"groups":[]'));
        $this->assertSame('{"items":[],"nextAfterId":null,"hasMore":false}', VrkBridgeJson::page([], null, false));
    }
}
