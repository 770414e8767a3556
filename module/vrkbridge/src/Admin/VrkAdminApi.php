<?php
/**
 * The module's routes under /admin-api/vrk/ (PrestaShop 9's administration API), answered by
 * the same classes as its Webservice resources: the program reads the same records through
 * both transports, with the Admin API's differences (afterId, {"data": …} around some answers,
 * refusals with their HTTP status and a `detail`).
 */

namespace PrestaShop\Module\Vrkbridge\Admin;

class VrkAdminApi
{
    /** @return array route => [resource, method, scope], from the module's one table of resources */
    public static function routes()
    {
        $out = [];
        foreach (\VrkBridgeResources::RESOURCES as $resource => $r) {
            $out[$r[2]] = [$resource, $r[0], $r[0] === 'GET' ? 'vrk_read' : 'vrk_write'];
        }

        return $out;
    }

    /**
     * @param string $route the path after /admin-api/vrk/
     * @param array $query the query as received
     * @param callable|null $handler resource name => object with answer(VrkBridgeQuery, method, body)
     *
     * @return array{0: int, 1: string} status and JSON body
     */
    public static function serve($route, array $query, $method, $body, $handler = null)
    {
        \VrkBridgeAnswer::$door = \VrkBridgeAnswer::ADMIN;
        $routes = self::routes();
        if (!isset($routes[$route])) {
            return \VrkBridgeAnswer::failure(new \VrkBridgeRefusal(404, 'route inconnue : /admin-api/vrk/' . $route));
        }
        list($resource, $wanted) = $routes[$route];
        if ($method !== $wanted && !($method === 'HEAD' && $wanted === 'GET')) {
            return \VrkBridgeAnswer::failure(new \VrkBridgeRefusal(405, 'vrk/' . $route . ' attend ' . $wanted));
        }
        if (strlen((string) $body) > \VrkBridgeBody::MAX_BYTES) {
            return \VrkBridgeBody::tooBig(\VrkBridgeAnswer::ADMIN);
        }
        $params = [];
        foreach ($query as $k => $v) {
            // an array form goes on, to be refused as the other doors refuse it
            $params[$k === 'afterId' ? 'after_id' : $k] = $v;
        }
        if ($handler === null) {
            \VrkBridgeResources::load();
            $handler = function ($resource) {
                $class = \VrkBridgeResources::className($resource);

                return new $class();
            };
        }
        list($status, $json) = \VrkBridgeAnswer::serve(\VrkBridgeAnswer::ADMIN, call_user_func($handler, $resource), $method, $params, (string) $body);
        if ($status !== 200) {
            return [$status, $json];
        }

        $wrapped = \VrkBridgeResources::RESOURCES[$resource][3];
        if ($json instanceof \VrkBridgeStream) {
            // written by its sender, inside the same wrapper
            return [200, $json, $wrapped];
        }

        return [200, $wrapped ? '{"data":' . $json . '}' : $json];
    }
}
