<?php
use PHPUnit\Framework\TestCase;

/** The bulk write's reading of values and its expect check, and its refusals of a whole body. */
final class BulkValueTest extends TestCase
{
    public static function decimals()
    {
        return [
            'scale' => ['12.500000', '12.5'],
            'number' => [12.5, '12.5'],
            'integer' => [12, '12'],
            'zeros' => ['0012.0100', '12.01'],
            'negative zero' => ['-0.000', '0'],
            'negative' => ['-3.25', '-3.25'],
            'exponent' => ['1.25e2', '125'],
            'small exponent' => ['125E-4', '0.0125'],
            'point only after' => ['.5', '0.5'],
            'float noise' => [0.1, '0.1'],
            'spaces' => [' 7 ', '7'],
        ];
    }

    /** @dataProvider decimals */
    public function testDecimalsReadByValue($in, $canonical)
    {
        $this->assertSame($canonical, VrkBulkValue::decimal($in));
    }

    public static function badValues()
    {
        return [
            ['decimal', ''], ['decimal', 'abc'], ['decimal', true], ['decimal', null], ['decimal', '1.2.3'],
            ['int', '1.5'], ['int', true], ['int', 2.0], ['bool', 'true'], ['bool', 1], ['text', 5],
            ['ids', [1, -2]], ['ids', ['3']], ['ids', ['a' => 1]], ['ids', 4],
        ];
    }

    /** @dataProvider badValues */
    public function testBadValuesRefused($kind, $v)
    {
        $this->expectException(VrkBulkBadValue::class);
        VrkBulkValue::read($kind, $v);
    }

    public static function expects()
    {
        return [
            'decimal by value' => ['decimal', '12.5', '12.500000', true],
            'decimal number' => ['decimal', 12.5, '12.500000', true],
            'decimal differs' => ['decimal', '12.51', '12.500000', false],
            'decimal not a number' => ['decimal', 'x', '12.500000', false],
            'ids as sets' => ['ids', [3, 2, 2], [2, 3], true],
            'ids differ' => ['ids', [2], [2, 3], false],
            'int' => ['int', 5, '5', true],
            'int text' => ['int', '5', 5, true],
            'int differs' => ['int', 5, '6', false],
            'bool' => ['bool', false, '0', true],
            'bool differs' => ['bool', true, '0', false],
            'bool not a bool' => ['bool', 'false', '0', false],
            'text exactly' => ['text', 'Thé', 'Thé', true],
            'text case' => ['text', 'thé', 'Thé', false],
            'text not a text' => ['text', 5, '5', false],
            'nothing stored' => ['int', 5, null, false],
            'null for nothing stored' => ['int', null, null, true],
            'json leaves within' => ['json', ['1' => ['name' => 'A']], ['1' => ['name' => 'A', 'linkRewrite' => 'a']], true],
            'json leaf differs' => ['json', ['1' => ['name' => 'B']], ['1' => ['name' => 'A']], false],
            'json member missing' => ['json', ['2' => ['name' => 'A']], ['1' => ['name' => 'A']], false],
        ];
    }

    /** @dataProvider expects */
    public function testExpectCompared($kind, $expected, $stored, $same)
    {
        $this->assertSame($same, VrkBulkValue::same($kind, $expected, $stored));
    }

    public static function rounding()
    {
        return [
            ['12.5', 6, '12.500000'], ['0.0000005', 6, '0.000001'], ['0.0000004', 6, '0.000000'],
            ['9.9999995', 6, '10.000000'], ['-1.005', 2, '-1.01'], ['-0.001', 2, '0.00'], ['100', 2, '100.00'],
        ];
    }

    /** @dataProvider rounding */
    public function testScaledHalfUp($canonical, $scale, $out)
    {
        $this->assertSame($out, VrkBulkValue::scaled($canonical, $scale));
    }

    public function testDecimalsCompared()
    {
        $this->assertSame(0, VrkBulkValue::compareDecimal('12.5', '12.50'));
        $this->assertSame(-1, VrkBulkValue::compareDecimal('-3', '2'));
        $this->assertSame(1, VrkBulkValue::compareDecimal('100', '99.999'));
        $this->assertSame(1, VrkBulkValue::compareDecimal('-1', '-2'));
    }

    public static function refusedBodies()
    {
        return [
            'not JSON' => ['{', 400, 'corps vrk_bulk invalide : entity et rows attendus'],
            'no rows' => ['{"entity":"product"}', 400, 'corps vrk_bulk invalide : entity et rows attendus'],
            'rows an object' => ['{"entity":"product","rows":{"a":1}}', 400, 'corps vrk_bulk invalide : entity et rows attendus'],
            'unknown entity' => ['{"entity":"tax","rows":[]}', 400, 'entité inconnue : tax'],
            'too many rows' => ['{"entity":"product","rows":[' . implode(',', array_fill(0, 501, '{"id":1,"set":{}}')) . ']}',
                413, 'trop de lignes : 501 (500 au plus)'],
        ];
    }

    /** @dataProvider refusedBodies */
    public function testBodiesRefused($body, $status, $message)
    {
        try {
            VrkBulkRunner::parse($body);
            $this->fail('accepted');
        } catch (VrkBulkRefused $e) {
            $this->assertSame([$status, $message], [$e->status, $e->getMessage()]);
        }
    }

    public function testFiveHundredRowsTaken()
    {
        $req = VrkBulkRunner::parse('{"entity":"order","rows":[' . implode(',', array_fill(0, 500, '{"id":1,"set":{}}')) . '],"station":"A"}');
        $this->assertCount(500, $req['rows']);
    }
}
