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

        return VrkBridgeJson::encode(VrkBridgeDocuments::pdf($query->ids('ids'), $kind, $query->text('split') === '1',
            $query->date('from', ''), $query->date('to', '')));
    }
}
