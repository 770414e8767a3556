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
    /** route => [resource, method, scope] */
    const ROUTES = [
        'meta' => ['vrk_meta', 'GET', 'vrk_read'],
        'products' => ['vrk_products', 'GET', 'vrk_read'],
        'categories' => ['vrk_categories', 'GET', 'vrk_read'],
        'promos' => ['vrk_promos', 'GET', 'vrk_read'],
        'combinations' => ['vrk_combinations', 'GET', 'vrk_read'],
        'orders' => ['vrk_orders', 'GET', 'vrk_read'],
        'order-lines' => ['vrk_order_lines', 'GET', 'vrk_read'],
        'order-pdf' => ['vrk_order_pdf', 'GET', 'vrk_read'],
        'order' => ['vrk_order', 'GET', 'vrk_read'],
        'accounting' => ['vrk_accounting', 'GET', 'vrk_read'],
        'customer' => ['vrk_customer', 'GET', 'vrk_read'],
        'cart-rules' => ['vrk_cart_rules', 'GET', 'vrk_read'],
        'customers' => ['vrk_customers', 'GET', 'vrk_read'],
        'texts' => ['vrk_texts', 'GET', 'vrk_read'],
        'manufacturers' => ['vrk_manufacturers', 'GET', 'vrk_read'],
        'changes' => ['vrk_changes', 'GET', 'vrk_read'],
        'bulk' => ['vrk_bulk', 'POST', 'vrk_write'],
    ];
    /** The answers the Admin API carries inside {"data": …}. */
    const DATA = ['texts', 'order', 'accounting', 'customer', 'customers', 'cart-rules'];

    /**
     * @param string $route the path after /admin-api/vrk/
     * @param array $query the query as received
     * @param callable|null $handler resource name => object with answer(VrkBridgeQuery, method, body)
     *
     * @return array{0: int, 1: string} status and JSON body
     */
    public static function serve($route, array $query, $method, $body, $handler = null)
    {
        if (!isset(self::ROUTES[$route])) {
            return self::refusal(404, 'route inconnue : /admin-api/vrk/' . $route);
        }
        list($resource, $wanted) = self::ROUTES[$route];
        if ($method !== $wanted && !($method === 'HEAD' && $wanted === 'GET')) {
            return self::refusal(405, 'vrk/' . $route . ' attend ' . $wanted);
        }
        $params = [];
        foreach ($query as $k => $v) {
            if (is_string($v)) {
                $params[$k === 'afterId' ? 'after_id' : $k] = $v;
            }
        }
        if ($handler === null) {
            \VrkBridgeResources::load();
            $handler = function ($resource) {
                $class = \VrkBridgeResources::className($resource);

                return new $class();
            };
        }
        try {
            $json = call_user_func($handler, $resource)->answer(new \VrkBridgeQuery($params), $method, (string) $body);
        } catch (\VrkBridgeBadQuery $e) {
            return self::refusal(400, $e->getMessage());
        } catch (\VrkBridgeRefusal $e) {
            return self::refusal($e->status, $e->getMessage());
        }

        return [200, in_array($route, self::DATA, true) ? '{"data":' . $json . '}' : $json];
    }

    private static function refusal($status, $text)
    {
        return [$status, \VrkBridgeJson::encode(['detail' => $text, 'message' => $text])];
    }
}
