<?php
/**
 * The module's configuration page (Modules › vrkbridge › Configurer): whether the shop may fetch
 * product pictures from the local network (VRKBRIDGE_MEDIA_LOCAL, off by default), and
 * "Supprimer les données du module", confirmed, which drops its tables.
 */
if (!defined('_PS_VERSION_')) {
    exit;
}

class VrkBridgeSettings
{
    const MEDIA_LOCAL = 'VRKBRIDGE_MEDIA_LOCAL';

    /** @var Module */
    private $module;

    public function __construct(Module $module)
    {
        $this->module = $module;
    }

    public function page()
    {
        $out = '';
        if (Tools::isSubmit('vrkMediaSave')) {
            Configuration::updateGlobalValue(self::MEDIA_LOCAL, Tools::getValue('vrkMediaLocal') === '1' ? 1 : 0);
            $out .= $this->module->displayConfirmation('Réglage enregistré.');
        } elseif (Tools::isSubmit('vrkDropData')) {
            if (Tools::getValue('vrkDropConfirm') !== '1') {
                $out .= $this->module->displayError('Cochez la confirmation pour supprimer les données du module.');
            } elseif (VrkBridgeInstaller::dropData()) {
                $out .= $this->module->displayConfirmation('Données du module supprimées. Kelvaro refera une copie complète de la boutique à sa prochaine synchronisation.');
            } else {
                $out .= $this->module->displayError('Suppression impossible : ' . Db::getInstance()->getMsgError());
            }
        }

        return $out . $this->form();
    }

    private function form()
    {
        $action = htmlspecialchars(AdminController::$currentIndex . '&configure=' . $this->module->name
            . '&token=' . Tools::getAdminTokenLite('AdminModules'), ENT_QUOTES, 'UTF-8');
        $local = (bool) Configuration::getGlobalValue(self::MEDIA_LOCAL);
        $confirm = htmlspecialchars(json_encode('Supprimer les données du module ? Ce qui suit ne pourra pas être rendu.'), ENT_QUOTES, 'UTF-8');

        return '<form method="post" action="' . $action . '" class="defaultForm form-horizontal">
<div class="panel"><h3>Images des produits</h3>
<p>Kelvaro envoie l\'adresse des images à ajouter ; la boutique les télécharge. Par défaut elle refuse les adresses
de cette machine et du réseau local (127.0.0.1, 10.x, 192.168.x…), pour qu\'une clé du Webservice ne puisse pas
lui faire parcourir votre réseau.</p>
<div class="checkbox"><label><input type="checkbox" name="vrkMediaLocal" value="1"' . ($local ? ' checked' : '') . '>
Autoriser les images du réseau local (mes images sont sur un serveur de mon réseau)</label></div>
<div class="panel-footer"><button type="submit" name="vrkMediaSave" class="btn btn-default pull-right">Enregistrer</button></div>
</div>
<div class="panel"><h3>Supprimer les données du module</h3>
<p>Désinstaller ou réinitialiser le module garde ses données : les clés des créations de Kelvaro (qui évitent les
doublons quand un envoi est répété), les verrous de préparation des commandes, les étiquettes de campagne des prix
spécifiques et le journal des changements. Ce bouton les supprime ; Kelvaro refera alors une copie complète de la
boutique.</p>
<div class="checkbox"><label><input type="checkbox" name="vrkDropConfirm" value="1"> Je confirme la suppression</label></div>
<div class="panel-footer"><button type="submit" name="vrkDropData" class="btn btn-danger pull-right"
onclick="return confirm(' . $confirm . ');">Supprimer les données du module</button></div>
</div>
</form>';
    }
}
