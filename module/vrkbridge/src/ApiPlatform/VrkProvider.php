<?php
/** Answers the module's GET routes of the Admin API (PrestaShop 9) with the module's own JSON. */

namespace PrestaShop\Module\Vrkbridge\ApiPlatform;

use ApiPlatform\Metadata\Operation;
use ApiPlatform\State\ProviderInterface;
use PrestaShop\Module\Vrkbridge\Admin\VrkAdminApi;
use Symfony\Component\HttpFoundation\RequestStack;
use Symfony\Component\HttpFoundation\Response;

if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

final class VrkProvider implements ProviderInterface
{
    /** @var RequestStack */
    private $requests;

    public function __construct(RequestStack $requests)
    {
        $this->requests = $requests;
    }

    public function provide(Operation $operation, array $uriVariables = [], array $context = []): object|array|null
    {
        return VrkResponse::of($operation, isset($context['request']) ? $context['request'] : $this->requests->getCurrentRequest());
    }
}
