<?php
/** The module's answer to one Admin API request, as a response API Platform sends untouched. */

namespace PrestaShop\Module\Vrkbridge\ApiPlatform;

use ApiPlatform\Metadata\Operation;
use PrestaShop\Module\Vrkbridge\Admin\VrkAdminApi;
use Symfony\Component\HttpFoundation\Request;
use Symfony\Component\HttpFoundation\Response;
use Symfony\Component\HttpFoundation\StreamedResponse;

final class VrkResponse
{
    public static function of(Operation $operation, ?Request $request): Response
    {
        $extra = $operation->getExtraProperties();
        $route = isset($extra['vrkRoute']) ? (string) $extra['vrkRoute'] : '';
        if ($request === null) {
            $answer = VrkAdminApi::serve($route, [], 'GET', '');
            list($status, $body) = $answer;
            if ($body instanceof \VrkBridgeStream) {
                $body = (empty($answer[2]) ? '' : '{"data":') . $body->text() . (empty($answer[2]) ? '' : '}');
            }
        } else {
            if (class_exists('VrkBridgeResources')) {
                \VrkBridgeResources::load();
                \VrkBridgeLimits::guard();
            }
            $answer = VrkAdminApi::serve($route, $request->query->all(), $request->getMethod(), (string) $request->getContent());
            list($status, $body) = $answer;
            if ($body instanceof \VrkBridgeStream) {
                $wrapped = !empty($answer[2]);

                return new StreamedResponse(function () use ($body, $wrapped) {
                    \VrkBridgeLimits::streaming();
                    echo $wrapped ? '{"data":' : '';
                    $body->writeTo(function ($piece) {
                        echo $piece;
                    });
                    echo $wrapped ? '}' : '';
                }, 200, ['Content-Type' => 'application/json;charset=utf-8']);
            }
        }

        return new Response($body, $status, ['Content-Type' => 'application/json;charset=utf-8']);
    }
}
