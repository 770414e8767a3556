<?php
/** vrk_order_pdf?ids=…&type=invoice|delivery|slip&split=0|1[&from=…&to=…]: PrestaShop's own documents, base64. */
if (!defined('_PS_VERSION_')) {
    exit;
}

class WebserviceSpecificManagementVrkOrderPdf extends WebserviceSpecificManagementVrkResource
{
    public function answer(VrkBridgeQuery $query, $method, $body)
    {
        $kind = $query->text('type');
        if (!in_array($kind, VrkBridgeDocuments::KINDS, true)) {
            throw new VrkBridgeBadQuery(sprintf('type de document invalide : %s', $kind));
        }

        if ($query->text('list') === '1') {
            // the orders of the period with such a document, which the program then asks in parts
            return VrkBridgeJson::encode(['pdf' => '', 'documents' => null, 'missing' => [],
                'ids' => VrkBridgeDocuments::orderIds($kind, $query->date('from', ''), $query->date('to', ''))]);
        }

        return VrkBridgeJson::encode(VrkBridgeDocuments::pdf($query->ids('ids'), $kind, $query->text('split') === '1',
            $query->date('from', ''), $query->date('to', '')));
    }
}
