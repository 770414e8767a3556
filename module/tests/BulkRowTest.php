<?php
use PHPUnit\Framework\TestCase;

/** An entity of the bulk write over a field table, without the shop: what one row does. */
final class BulkRowFields extends VrkBulkEntity
{
    public $stored = ['price' => '10.000000', 'active' => '1', 'categories' => [2, 3], 'name' => 'Bol'];
    public $written = [];

    public function lock(array $ids)
    {
    }

    public function row($id, array $set, array $expect, $force)
    {
        $f = [];
        foreach (['price' => 'decimal', 'active' => 'bool', 'categories' => 'ids', 'name' => 'text'] as $k => $kind) {
            $f[$k] = [$kind, function () use ($k) {
                return $k === 'active' ? (bool) $this->stored[$k] : $this->stored[$k];
            }, function ($v) use ($k) {
                $this->written[] = $k;
                $this->stored[$k] = $v;
            }];
        }
        $this->applyFields($f, $set, $expect, $force);
    }
}

final class BulkRowTest extends TestCase
{
    private function entity()
    {
        return (new ReflectionClass(BulkRowFields::class))->newInstanceWithoutConstructor();
    }

    public function testExpectMetWritesInTableOrder()
    {
        $e = $this->entity();
        $e->row(1, ['name' => 'Tasse', 'price' => '12'], ['price' => '10.0', 'categories' => [3, 2]], false);
        $this->assertSame(['price', 'name'], $e->written);
        $this->assertSame('12', $e->stored['price']);
    }

    public function testConflictCarriesStoredValuesOfFieldsSent()
    {
        $e = $this->entity();
        try {
            $e->row(1, ['price' => '12'], ['price' => '11', 'active' => true], false);
            $this->fail('no conflict');
        } catch (VrkBulkConflict $c) {
            $this->assertFalse($c->hasMessage);
            $this->assertSame(['price' => '10.000000', 'active' => true], $c->current);
        }
        $this->assertSame([], $e->written);
    }

    public function testForceSkipsTheCheck()
    {
        $e = $this->entity();
        $e->row(1, ['price' => '12'], ['price' => '11'], true);
        $this->assertSame(['price'], $e->written);
    }

    public static function refusals()
    {
        return [
            'unknown field set' => [['colour' => 'red'], [], 'champ inconnu : colour'],
            'unknown field expected' => [['price' => '1'], ['colour' => 'red'], 'champ inconnu : colour'],
            'bad value' => [['price' => 'cher'], [], 'valeur invalide pour price : "cher"'],
            'bad id list' => [['categories' => [1, 'x']], [], 'valeur invalide pour categories : [1,"x"]'],
        ];
    }

    /** @dataProvider refusals */
    public function testRowErrorsWriteNothing($set, $expect, $message)
    {
        $e = $this->entity();
        try {
            $e->row(1, $set + ['name' => 'Tasse'], $expect, false);
            $this->fail('accepted');
        } catch (VrkBulkRowError $x) {
            $this->assertSame($message, $x->getMessage());
        }
        $this->assertSame([], $e->written);
    }
}
