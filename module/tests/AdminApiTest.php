<?php
namespace ApiPlatform\Metadata {
    if (!class_exists(ApiResource::class)) {
        #[\Attribute(\Attribute::TARGET_CLASS)]
        class ApiResource
        {
            public $operations;

            public function __construct(...$args)
            {
                $this->operations = $args['operations'];
            }
        }

        class Get
        {
            public $args;

            public function __construct(...$args)
            {
                $this->args = $args;
            }
        }

        class Post extends Get
        {
        }
    }
}

namespace {
    use PHPUnit\Framework\TestCase;
    use PrestaShop\Module\Vrkbridge\Admin\VrkAdminApi;

    require_once VRKBRIDGE_ROOT . '/src/Admin/VrkAdminApi.php';
    require_once VRKBRIDGE_ROOT . '/src/ApiPlatform/Resources/VrkRoute.php';

    /** A resource that echoes what it was asked, or refuses as a resource does. */
    final class AdminApiEcho
    {
        public $refuse;

        public function answer(VrkBridgeQuery $q, $method, $body)
        {
            if ($this->refuse) {
                throw $this->refuse;
            }

            return VrkBridgeJson::encode(['after' => $q->int('after_id', 0), 'method' => $method, 'body' => $body]);
        }
    }

    /** The module's routes under /admin-api/vrk/ answer as the fake shop's Admin API does. */
    final class AdminApiTest extends TestCase
    {
        private function serve($route, $query = [], $method = 'GET', $body = '', $refuse = null)
        {
            $asked = [];
            $echo = new AdminApiEcho();
            $echo->refuse = $refuse;
            $out = VrkAdminApi::serve($route, $query, $method, $body, function ($resource) use (&$asked, $echo) {
                $asked[] = $resource;

                return $echo;
            });

            return [$out[0], json_decode($out[1], true), $asked];
        }

        public function testPagingByAfterId()
        {
            $this->assertSame([200, ['after' => 40, 'method' => 'GET', 'body' => ''], ['vrk_products']],
                $this->serve('products', ['afterId' => '40', 'limit' => '2']));
        }

        public static function wrapped()
        {
            return [['texts', true], ['order', true], ['accounting', true], ['customer', true], ['customers', true],
                ['cart-rules', true], ['meta', false], ['orders', false], ['order-lines', false], ['changes', false]];
        }

        /** @dataProvider wrapped */
        public function testDataAroundSomeAnswers($route, $inData)
        {
            list($status, $body) = $this->serve($route);
            $this->assertSame(200, $status);
            $this->assertSame($inData, array_keys($body) === ['data']);
        }

        public function testBulkPostsItsBody()
        {
            list($status, $body, $asked) = $this->serve('bulk', [], 'POST', '{"entity":"product","rows":[]}');
            $this->assertSame([200, 'POST', '{"entity":"product","rows":[]}', ['vrk_bulk']], [$status, $body['method'], $body['body'], $asked]);
        }

        public static function refusals()
        {
            return [
                'unknown route' => ['taxes', 'GET', null, 404, 'route inconnue : /admin-api/vrk/taxes'],
                'read posted' => ['meta', 'POST', null, 405, 'vrk/meta attend GET'],
                'bulk read' => ['bulk', 'GET', null, 405, 'vrk/bulk attend POST'],
                'bad query value' => ['orders', 'GET', new VrkBridgeBadQuery('paramètre days invalide : x'), 400, 'paramètre days invalide : x'],
                'bulk too big' => ['bulk', 'POST', new VrkBridgeRefusal(413, 'trop de lignes : 501 (500 au plus)'), 413, 'trop de lignes : 501 (500 au plus)'],
            ];
        }

        /** @dataProvider refusals */
        public function testRefusalsCarryDetail($route, $method, $refuse, $status, $detail)
        {
            list($got, $body) = $this->serve($route, [], $method, '', $refuse);
            $this->assertSame([$status, $detail, $detail], [$got, $body['detail'], $body['message']]);
        }

        public function testEveryRouteDeclaredWithItsScope()
        {
            $attr = (new ReflectionClass(PrestaShop\Module\Vrkbridge\ApiPlatform\Resources\VrkRoute::class))->getAttributes()[0]->newInstance();
            $declared = [];
            foreach ($attr->operations as $op) {
                $extra = $op->args['extraProperties'];
                $declared[$op->args['uriTemplate']] = [$op instanceof ApiPlatform\Metadata\Post ? 'POST' : 'GET', $extra['scopes'], $extra['vrkRoute']];
            }
            $wanted = [];
            foreach (VrkAdminApi::routes() as $route => $r) {
                $wanted['/vrk/' . $route] = [$r[1], [$r[2]], $route];
            }
            ksort($wanted);
            ksort($declared);
            // the declaration API Platform reads is the module's table of resources, route for route
            $this->assertSame($wanted, $declared);
            $this->assertCount(count(VrkBridgeResources::RESOURCES), $declared);
        }
    }
}
