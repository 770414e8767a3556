<?php
/**
 * vrk_bulk: the program's writes, POST {entity, rows, station}; one result per row and the
 * written products' rows as vrk_products serves them.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

require_once __DIR__ . '/../bulk/VrkBulkRunner.php';

class WebserviceSpecificManagementVrkBulk extends WebserviceSpecificManagementVrkResource
{
    /**
     * What the writes of this version do, named in vrk_meta: with product creation ("import"),
     * duplication and images ("products.duplicate", "import.media").
     */
    const CAPABILITIES = ['bulk.price', 'bulk.active', 'bulk.stock', 'bulk.categories', 'bulk.fields', 'bulk.extra',
        'categories.write', 'import', 'import.media', 'products.duplicate'];

    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        if ($method !== 'POST') {
            throw new VrkBridgeRefusal(405, 'vrk_bulk attend POST');
        }
        try {
            $request = VrkBulkRunner::parse($body);
        } catch (VrkBulkRefused $e) {
            throw new VrkBridgeRefusal($e->status, $e->getMessage());
        }
        $answer = VrkBulkRunner::run($request);

        return '{"results":' . VrkBridgeJson::encode($answer['results']) . ',"rows":[' . implode(',', $answer['rows']) . ']}';
    }
}
