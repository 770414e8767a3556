<?php
/** The module's answer to one Admin API request, as a response API Platform sends untouched. */

namespace PrestaShop\Module\Vrkbridge\ApiPlatform;

use ApiPlatform\Metadata\Operation;
use PrestaShop\Module\Vrkbridge\Admin\VrkAdminApi;
use Symfony\Component\HttpFoundation\Request;
use Symfony\Component\HttpFoundation\Response;

final class VrkResponse
{
    public static function of(Operation $operation, ?Request $request): Response
    {
        $extra = $operation->getExtraProperties();
        $route = isset($extra['vrkRoute']) ? (string) $extra['vrkRoute'] : '';
        if ($request === null) {
            list($status, $body) = VrkAdminApi::serve($route, [], 'GET', '');
        } else {
            if (function_exists('set_time_limit')) {
                @set_time_limit(\VrkBridgeShop::TIME_LIMIT);
            }
            list($status, $body) = VrkAdminApi::serve($route, $request->query->all(), $request->getMethod(), (string) $request->getContent());
        }

        return new Response($body, $status, ['Content-Type' => 'application/json;charset=utf-8']);
    }
}
