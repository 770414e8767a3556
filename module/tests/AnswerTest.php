<?php
use PHPUnit\Framework\TestCase;

/** A resource that throws what the case gives, or answers the query it read. */
final class AnswerThrower
{
    public $throw;

    public function answer(VrkBridgeQuery $q, $method, $body)
    {
        if ($this->throw) {
            throw $this->throw;
        }

        return VrkBridgeJson::encode(['ids' => $q->ids('ids')]);
    }
}

/** A resource whose work raises a PHP warning. */
final class AnswerWarner
{
    public $seen = [];

    public function answer(VrkBridgeQuery $q, $method, $body)
    {
        $this->seen[] = $GLOBALS['webservice_call'];
        trigger_error('Undefined array key "x"', E_USER_WARNING);

        return '{}';
    }
}

/** Every failure reaches each door through one path, in the shape that door carries. */
final class AnswerTest extends TestCase
{
    /** [thrown, query, webservice and front controller answer, Admin API answer] as [status, members] */
    public static function cases()
    {
        $fault = ['message' => 'erreur de la boutique : détail dans son journal (Paramètres avancés › Logs), requête '];
        $later = ['message' => 'la boutique est occupée', 'applied' => false, 'retry' => 'later'];
        $smaller = ['message' => 'limite de l\'hébergement atteinte (memory_limit) : …', 'applied' => false, 'retry' => 'smaller'];

        return [
            'bad query value' => [new VrkBridgeBadQuery('paramètre days invalide : x'), [],
                [200, ['error' => 'paramètre days invalide : x']],
                [400, ['detail' => 'paramètre days invalide : x', 'message' => 'paramètre days invalide : x']]],
            'array form of a value' => [null, ['ids' => ['1']],
                [200, ['error' => 'paramètre ids invalide : ids[]']],
                [400, ['detail' => 'paramètre ids invalide : ids[]', 'message' => 'paramètre ids invalide : ids[]']]],
            'refusal' => [new VrkBridgeRefusal(413, 'trop de lignes : 501 (500 au plus)'), [],
                [413, ['message' => 'trop de lignes : 501 (500 au plus)']],
                [413, ['detail' => 'trop de lignes : 501 (500 au plus)', 'message' => 'trop de lignes : 501 (500 au plus)']]],
            'nothing applied, later' => [new VrkBridgeNotApplied('later', 'la boutique est occupée'), [],
                [503, $later], [503, ['detail' => 'la boutique est occupée'] + $later]],
            'nothing applied, smaller' => [new VrkBridgeNotApplied('smaller', $smaller['message']), [],
                [503, $smaller], [503, ['detail' => $smaller['message']] + $smaller]],
            'a database fault keeps its SQL to the log' => [new RuntimeException("Table 'ps_x' doesn't exist: SELECT * FROM ps_x"), [],
                [500, $fault], [500, ['detail' => $fault['message']] + $fault]],
            'a PHP error too' => [new TypeError('imagecopyresampled(): Argument #1 ($dst_image) must be of type GdImage'), [],
                [500, $fault], [500, ['detail' => $fault['message']] + $fault]],
        ];
    }

    /** @dataProvider cases */
    public function testEachDoorAnswersInItsShape($thrown, array $query, array $webservice, array $admin)
    {
        foreach ([VrkBridgeAnswer::WEBSERVICE => $webservice, VrkBridgeAnswer::FRONT => $webservice, VrkBridgeAnswer::ADMIN => $admin] as $door => $want) {
            $r = new AnswerThrower();
            $r->throw = $thrown;
            list($status, $json) = VrkBridgeAnswer::serve($door, $r, 'GET', $query, '');
            $got = json_decode($json, true);
            if (isset($got['message']) && strpos($got['message'], 'requête ') !== false) {
                // the request's id: the same one the log carries
                $this->assertStringEndsWith(VrkBridgeAnswer::requestId(), $got['message']);
                $got['message'] = substr($got['message'], 0, -strlen(VrkBridgeAnswer::requestId()));
                if (isset($got['detail'])) {
                    $got['detail'] = $got['message'];
                }
            }
            $this->assertSame($want, [$status, $got], $door);
            if ($thrown !== null) {
                $this->assertStringNotContainsString($thrown->getMessage() === '' ? "\0" : 'SELECT', $json);
                $this->assertStringNotContainsString('GdImage', $json);
            }
        }
    }

    public function testAWarningWhileServingGoesToTheLogNotTheAnswer()
    {
        $GLOBALS['webservice_call'] = true;
        $r = new AnswerWarner();
        list($status, $json) = VrkBridgeAnswer::serve(VrkBridgeAnswer::WEBSERVICE, $r, 'GET', [], '');
        $this->assertSame([200, '{}'], [$status, $json]);
        // inside, the Webservice's error list was out of reach; after, PrestaShop's globals are back
        $this->assertSame([false], $r->seen);
        $this->assertTrue($GLOBALS['webservice_call']);
        unset($GLOBALS['webservice_call']);
    }

    /** [body, refused with] the bulk body's checks before and after decoding */
    public static function bodies()
    {
        $rows = function ($n, $row) {
            return '{"entity":"product","rows":[' . implode(',', array_fill(0, $n, $row)) . ']}';
        };

        return [
            'a million empty rows, refused before decoding' => [$rows(1000000, '{}'), 413],
            'many tiny rows within the node count' => [$rows(501, '{"id":1,"set":{}}'), 413],
            'braces inside texts do not count' => [$rows(1, '{"id":1,"set":{"texts":{"1":{"description":"' . str_repeat('{[', 200000) . '"}}}}'), null],
            'no entity' => ['{"rows":[]}', 400],
            'not JSON' => ['{"entity":', 400],
        ];
    }

    /** @dataProvider bodies */
    public function testBulkBodiesRefusedWhole($body, $status)
    {
        $got = null;
        try {
            VrkBulkRunner::parse($body);
        } catch (VrkBulkRefused $e) {
            $got = $e->status;
        }
        $this->assertSame($status, $got);
    }

    public function testABodyOverTheCapIsNotRead()
    {
        $file = tempnam(sys_get_temp_dir(), 'vrkbody');
        file_put_contents($file, str_repeat(' ', VrkBridgeBody::MAX_BYTES + 1));
        $this->assertNull(VrkBridgeBody::read($file));
        file_put_contents($file, str_repeat(' ', VrkBridgeBody::MAX_BYTES));
        $this->assertSame(VrkBridgeBody::MAX_BYTES, strlen(VrkBridgeBody::read($file)));
        $_SERVER['CONTENT_LENGTH'] = (string) (VrkBridgeBody::MAX_BYTES + 1);
        $this->assertNull(VrkBridgeBody::read($file));
        unset($_SERVER['CONTENT_LENGTH']);
        unlink($file);
        list($status, $json) = VrkBridgeBody::tooBig(VrkBridgeAnswer::ADMIN);
        $this->assertSame(413, $status);
        $this->assertSame(['detail', 'message'], array_keys(json_decode($json, true)));
    }
}
