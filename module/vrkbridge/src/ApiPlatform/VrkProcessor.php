<?php
/** Answers POST vrk/bulk of the Admin API (PrestaShop 9): the module's bulk write, body as sent. */

namespace PrestaShop\Module\Vrkbridge\ApiPlatform;

use ApiPlatform\Metadata\Operation;
use ApiPlatform\State\ProcessorInterface;
use Symfony\Component\HttpFoundation\RequestStack;

final class VrkProcessor implements ProcessorInterface
{
    /** @var RequestStack */
    private $requests;

    public function __construct(RequestStack $requests)
    {
        $this->requests = $requests;
    }

    public function process(mixed $data, Operation $operation, array $uriVariables = [], array $context = []): mixed
    {
        return VrkResponse::of($operation, isset($context['request']) ? $context['request'] : $this->requests->getCurrentRequest());
    }
}
