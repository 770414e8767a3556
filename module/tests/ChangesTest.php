<?php
use PHPUnit\Framework\TestCase;

/** What PrestaShop saves is logged as the entity the program follows. */
final class ChangesTest extends TestCase
{
    protected function setUp(): void
    {
        Db::$executed = [];
    }

    /** The rows the next flush writes, as [entity, id, op]. */
    private static function flushed()
    {
        $before = count(Db::$executed);
        VrkBridgeChanges::flush();
        if (count(Db::$executed) === $before) {
            return [];
        }
        preg_match_all("/\\('(\\w+)', (\\d+), '(\\w+)', '[^']+'\\)/", end(Db::$executed), $m, PREG_SET_ORDER);

        return array_map(function ($r) { return [$r[1], (int) $r[2], $r[3]]; }, $m);
    }

    private static function make($class, array $values)
    {
        $o = new $class();
        foreach ($values as $k => $v) {
            $o->$k = $v;
        }

        return $o;
    }

    public static function objects()
    {
        return [
            'product' => ['Product', ['id' => 5], 'update', ['product', 5, 'upsert']],
            'pack is a product' => ['Pack', ['id' => 6], 'add', ['product', 6, 'upsert']],
            'product deleted' => ['Product', ['id' => 5], 'delete', ['product', 5, 'delete']],
            'combination' => ['Combination', ['id' => 40, 'id_product' => 7], 'delete', ['product', 7, 'upsert']],
            'stock' => ['StockAvailable', ['id' => 3, 'id_product' => 8], 'update', ['product', 8, 'upsert']],
            'image' => ['Image', ['id' => 9, 'id_product' => 10], 'add', ['product', 10, 'upsert']],
            'specific price' => ['SpecificPrice', ['id' => 2, 'id_product' => 11], 'update', ['product', 11, 'upsert']],
            'specific price of every product' => ['SpecificPrice', ['id' => 2, 'id_product' => 0], 'update', null],
            'category' => ['Category', ['id' => 12], 'update', ['category', 12, 'upsert']],
            'customer deleted' => ['Customer', ['id' => 13], 'delete', ['customer', 13, 'delete']],
            'address' => ['Address', ['id' => 1, 'id_customer' => 14], 'update', ['customer', 14, 'upsert']],
            'address of no customer' => ['Address', ['id' => 1, 'id_customer' => 0], 'update', null],
            'order' => ['Order', ['id' => 15], 'update', ['order', 15, 'upsert']],
            'order state' => ['OrderHistory', ['id' => 1, 'id_order' => 16], 'add', ['order', 16, 'upsert']],
            'tracking' => ['OrderCarrier', ['id' => 1, 'id_order' => 17], 'update', ['order', 17, 'upsert']],
            'invoice' => ['OrderInvoice', ['id' => 1, 'id_order' => 18], 'add', ['order', 18, 'upsert']],
            'credit slip' => ['OrderSlip', ['id' => 1, 'id_order' => 19], 'add', ['order', 19, 'upsert']],
            'another object' => ['Carrier', ['id' => 1], 'update', null],
            'an object not saved' => ['Product', ['id' => 0], 'add', null],
        ];
    }

    /** @dataProvider objects */
    public function testLogs($class, array $values, $action, $expected)
    {
        VrkBridgeChanges::fromObject(self::make($class, $values), $action);
        $this->assertSame($expected === null ? [] : [$expected], self::flushed());
    }

    public function testOneSaveFiringSeveralHooksIsOneRowAndTheLatestOpWins()
    {
        VrkBridgeChanges::log('product', 21);
        VrkBridgeChanges::log('order', 3);
        VrkBridgeChanges::log('product', 21);
        VrkBridgeChanges::log('product', 22, 'delete');
        VrkBridgeChanges::log('product', 22);
        $this->assertSame([['order', 3, 'upsert'], ['product', 21, 'upsert'], ['product', 22, 'upsert']], self::flushed());
        $this->assertSame([], self::flushed(), 'written once');
    }

    public function testALongProcessWritesAsItGoes()
    {
        for ($i = 1; $i <= VrkBridgeChanges::FLUSH_AT; ++$i) {
            VrkBridgeChanges::log('product', $i);
        }
        $this->assertCount(1, Db::$executed);
        $this->assertSame([], self::flushed());
    }
}
