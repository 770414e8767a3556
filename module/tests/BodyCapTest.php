<?php
use PHPUnit\Framework\TestCase;

/**
 * The body cap is twice the largest body the program's batches make: a batch of 500 prices, a
 * batch of 50 rows of texts at their longest, and a category's picture at the program's largest
 * (one row, the picture inline in base64), written as the program writes them (compact JSON, keys
 * in order, UTF-8 as is).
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
        $json = function ($rows, $entity = 'product') {
            return json_encode(['entity' => $entity, 'rows' => $rows, 'station' => str_repeat('p', 64)], JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES);
        };
        // the program takes a category's picture of up to 11,200,000 characters of base64 (about
        // 8 MB), sent alone and without expect
        $picture = [['id' => 9000000, 'set' => ['categoryImage' => ['data' => str_repeat('A', 11200000)]]]];

        return ['prices' => strlen($json($price)), 'texts' => strlen($json($texts)), 'category picture' => strlen($json($picture, 'category'))];
    }

    public function testTheCapIsTwiceTheLargestBatch()
    {
        $sizes = self::bodies();
        // the module's README gives the figures
        $this->assertSame(['prices' => 42106, 'texts' => 1444806, 'category picture' => 11200158], $sizes);
        $this->assertSame(2 * max($sizes), VrkBridgeBody::MAX_BYTES);
    }
}
