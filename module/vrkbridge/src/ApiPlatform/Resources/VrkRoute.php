<?php
/**
 * The module's routes under /admin-api/ on PrestaShop 9, declared as PrestaShop 9 loads a
 * module's API resources (src/ApiPlatform/Resources, scopes in the operations' extra
 * properties). Every route answers the module's own JSON through VrkProvider (reads, scope
 * vrk_read) or VrkProcessor (the bulk write, scope vrk_write), both services of
 * config/services.yml. API Platform's scan loads this file in every kernel: it holds this class
 * and nothing else.
 */

namespace PrestaShop\Module\Vrkbridge\ApiPlatform\Resources;

use ApiPlatform\Metadata\ApiResource;
use ApiPlatform\Metadata\Get;
use ApiPlatform\Metadata\Post;
use PrestaShop\Module\Vrkbridge\ApiPlatform\VrkProcessor;
use PrestaShop\Module\Vrkbridge\ApiPlatform\VrkProvider;

#[ApiResource(
    operations: [
        new Get(
            uriTemplate: '/vrk/meta',
            name: 'vrk_meta',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'meta'],
        ),
        new Get(
            uriTemplate: '/vrk/products',
            name: 'vrk_products',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'products'],
        ),
        new Get(
            uriTemplate: '/vrk/categories',
            name: 'vrk_categories',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'categories'],
        ),
        new Get(
            uriTemplate: '/vrk/promos',
            name: 'vrk_promos',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'promos'],
        ),
        new Get(
            uriTemplate: '/vrk/combinations',
            name: 'vrk_combinations',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'combinations'],
        ),
        new Get(
            uriTemplate: '/vrk/orders',
            name: 'vrk_orders',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'orders'],
        ),
        new Get(
            uriTemplate: '/vrk/order-lines',
            name: 'vrk_order_lines',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'order-lines'],
        ),
        new Get(
            uriTemplate: '/vrk/order-pdf',
            name: 'vrk_order_pdf',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'order-pdf'],
        ),
        new Get(
            uriTemplate: '/vrk/order',
            name: 'vrk_order',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'order'],
        ),
        new Get(
            uriTemplate: '/vrk/accounting',
            name: 'vrk_accounting',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'accounting'],
        ),
        new Get(
            uriTemplate: '/vrk/customer',
            name: 'vrk_customer',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'customer'],
        ),
        new Get(
            uriTemplate: '/vrk/cart-rules',
            name: 'vrk_cart_rules',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'cart-rules'],
        ),
        new Get(
            uriTemplate: '/vrk/customers',
            name: 'vrk_customers',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'customers'],
        ),
        new Get(
            uriTemplate: '/vrk/texts',
            name: 'vrk_texts',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'texts'],
        ),
        new Get(
            uriTemplate: '/vrk/manufacturers',
            name: 'vrk_manufacturers',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'manufacturers'],
        ),
        new Get(
            uriTemplate: '/vrk/changes',
            name: 'vrk_changes',
            provider: VrkProvider::class,
            extraProperties: ['scopes' => ['vrk_read'], 'vrkRoute' => 'changes'],
        ),
        new Post(
            uriTemplate: '/vrk/bulk',
            name: 'vrk_bulk',
            // API Platform's placeholder controller takes the request's `data`, which only its read
            // step sets: the provider reads nothing for a write, the processor answers once
            read: true,
            deserialize: false,
            validate: false,
            provider: VrkProvider::class,
            processor: VrkProcessor::class,
            extraProperties: ['scopes' => ['vrk_write'], 'vrkRoute' => 'bulk'],
        ),
    ],
)]
class VrkRoute
{
}
