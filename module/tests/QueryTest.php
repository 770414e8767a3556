<?php
use PHPUnit\Framework\TestCase;

/** Every query value is checked and cast before it can reach SQL. */
final class QueryTest extends TestCase
{
    /** [query, call, expected value or the refusal's text] */
    public static function cases()
    {
        $long = implode(',', range(1, 501));

        return [
            'int given' => [['after_id' => '42'], ['int', 'after_id', 0], 42],
            'int missing takes the default' => [[], ['int', 'after_id', 7], 7],
            'int empty takes the default' => [['after_id' => ''], ['int', 'after_id', 7], 7],
            'int missing without default' => [[], ['int', 'id'], 'paramètre id manquant'],
            'int negative' => [['id' => '-1'], ['int', 'id'], 'paramètre id invalide : -1'],
            'int with SQL' => [['id' => '1 OR 1=1'], ['int', 'id'], 'paramètre id invalide : 1 OR 1=1'],
            'int with spaces' => [['id' => ' 1'], ['int', 'id'], 'paramètre id invalide :  1'],
            'int too long' => [['id' => str_repeat('9', 19)], ['int', 'id'], 'paramètre id invalide : ' . str_repeat('9', 19)],
            'int as array, even with a default' => [['id' => ['1']], ['int', 'id', 0], 'paramètre id invalide : id[]'],
            'int over its bound' => [['days' => '200000000000000'], ['int', 'days', 0, 36500], 'paramètre days hors limites (0 à 36500) : 200000000000000'],
            'int at its bound' => [['days' => '36500'], ['int', 'days', 0, 36500], 36500],
            'ids as array' => [['ids' => ['1', '2']], ['ids', 'ids'], 'paramètre ids invalide : ids[]'],
            'date as array' => [['from' => ['2024-01-01']], ['date', 'from', ''], 'paramètre from invalide : from[]'],
            'limit as array' => [['limit' => ['5']], ['limit'], 'paramètre limit invalide : limit[]'],
            'ids' => [['ids' => '3,1,2'], ['ids', 'ids'], [3, 1, 2]],
            'ids empty' => [['ids' => ''], ['ids', 'ids'], []],
            'ids with a hole' => [['ids' => '1,,2'], ['ids', 'ids'], 'paramètre ids invalide : 1,,2'],
            'ids with a quote' => [['ids' => "1,2'"], ['ids', 'ids'], "paramètre ids invalide : 1,2'"],
            'ids 500 at most' => [['ids' => $long], ['ids', 'ids'], 'trop d\'identifiants dans ids : 501 (500 au plus)'],
            'references' => [['references' => 'XKBKNABJK,ab-1.2_c'], ['references', 'references'], ['XKBKNABJK', 'ab-1.2_c']],
            'references empty' => [['references' => ''], ['references', 'references'], []],
            'references with a quote' => [['references' => "AB'C"], ['references', 'references'], "paramètre references invalide : AB'C"],
            'references with a space' => [['references' => 'AB C'], ['references', 'references'], 'paramètre references invalide : AB C'],
            'references with a hole' => [['references' => 'A,,B'], ['references', 'references'], 'paramètre references invalide : A,,B'],
            'references 500 at most' => [['references' => $long], ['references', 'references'], 'trop de références dans references : 501 (500 au plus)'],
            'date' => [['from' => '2024-02-29'], ['date', 'from', ''], '2024-02-29'],
            'date missing' => [[], ['date', 'from', '0000-00-00'], '0000-00-00'],
            'date not a day, in its form' => [['from' => '2023-02-29'], ['date', 'from', ''], '2023-02-29'],
            'date short' => [['from' => '2024-1-01'], ['date', 'from', ''], 'paramètre from invalide : 2024-1-01'],
            'date with time' => [['from' => '2024-01-01 00:00'], ['date', 'from', ''], 'paramètre from invalide : 2024-01-01 00:00'],
            'date with a line end' => [['from' => "2024-01-01\n"], ['date', 'from', ''], "paramètre from invalide : 2024-01-01\n"],
            'limit default' => [[], ['limit'], 100],
            'limit highest' => [['limit' => '10000'], ['limit'], 10000],
            'limit zero' => [['limit' => '0'], ['limit'], 'limit hors limites (1 à 10000) : 0'],
            'limit too big' => [['limit' => '10001'], ['limit'], 'limit hors limites (1 à 10000) : 10001'],
        ];
    }

    /** @dataProvider cases */
    public function testReadsOrRefuses(array $values, array $call, $expected)
    {
        $q = new VrkBridgeQuery($values);
        $method = array_shift($call);
        try {
            $got = call_user_func_array([$q, $method], $call);
        } catch (VrkBridgeBadQuery $e) {
            $got = $e->getMessage();
        }
        $this->assertSame($expected, $got);
    }

    public function testAnArrayFormIsSentNotAbsent()
    {
        $this->assertTrue((new VrkBridgeQuery(['ids' => ['1']]))->has('ids'));
        $this->assertFalse((new VrkBridgeQuery(['other' => ['1']]))->has('ids'));
    }
}
