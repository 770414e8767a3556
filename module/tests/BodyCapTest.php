<?php
use PHPUnit\Framework\TestCase;

/**
 * The body cap is twice the largest body the program's batches make: a batch of 500 prices and a
 * batch of 50 rows of texts at their longest, written as the program writes them (compact JSON,
 * keys in order, UTF-8 as is).
 */
final class BodyCapTest extends TestCase
{
    /** The texts of one language at the longest the program sends and the shop keeps. */
    private static function longestTexts()
    {
        // characters of two bytes; the short description at the shop's limit (800 characters
        // without markup), in paragraphs with a word in bold each
        $short = str_repeat('<p>' . str_repeat('é', 70) . ' <strong>' . str_repeat('é', 10) . '</strong></p>', 10);

        return ['descriptionShort' => $short, 'linkRewrite' => str_repeat('a', 128), 'metaDescription' => str_repeat('é', 512),
            'metaTitle' => str_repeat('é', 128), 'name' => str_repeat('é', 128)];
    }

    public static function bodies()
    {
        $price = [];
        for ($i = 0; $i < 500; ++$i) {
            $price[] = ['id' => 9000000 + $i, 'set' => ['price' => '1234567.123456'], 'expect' => ['price' => '7654321.654321']];
        }
        $texts = [];
        $langs = [];
        // a shop of four languages, every one of them changed
        foreach ([1, 2, 3, 4] as $lang) {
            $langs[(string) $lang] = self::longestTexts();
        }
        for ($i = 0; $i < 50; ++$i) {
            $texts[] = ['id' => 9000000 + $i, 'set' => ['texts' => $langs], 'expect' => ['texts' => $langs]];
        }
        $json = function ($rows) {
            return json_encode(['entity' => 'product', 'rows' => $rows, 'station' => str_repeat('p', 64)], JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES);
        };

        return ['prices' => strlen($json($price)), 'texts' => strlen($json($texts))];
    }

    public function testTheCapIsTwiceTheLargestBatch()
    {
        $sizes = self::bodies();
        // the module's README gives both figures: 42,106 and 1,444,806 bytes
        $this->assertSame(['prices' => 42106, 'texts' => 1444806], $sizes);
        $this->assertSame(2 * max($sizes), VrkBridgeBody::MAX_BYTES);
    }
}
