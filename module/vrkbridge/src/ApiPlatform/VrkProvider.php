<?php
/** Answers the module's GET routes of the Admin API (PrestaShop 9) with the module's own JSON. */

namespace PrestaShop\Module\Vrkbridge\ApiPlatform;

use ApiPlatform\Metadata\Operation;
use ApiPlatform\State\ProviderInterface;
use Symfony\Component\HttpFoundation\RequestStack;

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
        // a write's read step: nothing to read, VrkProcessor answers (a Response here would skip it)
        if (method_exists($operation, 'getMethod') && !in_array($operation->getMethod(), ['GET', 'HEAD'], true)) {
            return null;
        }

        return VrkResponse::of($operation, isset($context['request']) ? $context['request'] : $this->requests->getCurrentRequest());
    }
}
