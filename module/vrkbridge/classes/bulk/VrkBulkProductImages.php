<?php
/**
 * A product's images through PrestaShop's Image class: `{create: [{url} | {fromProduct}], delete:
 * [clientKey…]}`. An image from a URL was fetched and checked before the batch began
 * (VrkBulkMedia); it is written here with a thumbnail per image type (ImageManager::resize, as
 * the back office's upload does). A copy takes the other product's
 * images with their files. Each image a key made is kept under that key (a copy's under the key
 * and "key#2", "key#3"…), so that the key sent again makes nothing and its delete removes them.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkProductImages
{
    /** @var VrkBulkContext */
    private $ctx;

    public function __construct(VrkBulkContext $ctx)
    {
        $this->ctx = $ctx;
    }

    public function apply($pid, $payload)
    {
        if (!is_array($payload)) {
            throw new VrkBulkRowError('images : objet attendu');
        }
        if (isset($payload['create']) && is_array($payload['create'])) {
            foreach ($payload['create'] as $item) {
                $this->create($pid, $item);
            }
        } elseif (isset($payload['delete']) && is_array($payload['delete'])) {
            foreach ($payload['delete'] as $key) {
                $this->remove($pid, $key);
            }
        } else {
            throw new VrkBulkRowError('images : create ou delete attendu');
        }
    }

    /** The images of a list of URLs, for a product just made; under "key#img1"… when its creation has a key. */
    public function fromUrls($pid, array $urls, $key = null)
    {
        foreach (array_values($urls) as $i => $url) {
            $this->create($pid, ['url' => $url, 'clientKey' => $key === null ? null : $key . '#img' . ($i + 1)]);
        }
    }

    private function create($pid, $item)
    {
        if (!is_array($item)) {
            throw new VrkBulkRowError('images : objet attendu');
        }
        $key = isset($item['clientKey']) && is_string($item['clientKey']) && $item['clientKey'] !== '' ? $item['clientKey'] : null;
        $known = $key === null ? null : $this->ctx->clientKey($key);
        if ($known && $known[0] !== 'image') {
            throw new VrkBulkRowError('clientKey déjà utilisé : ' . $key);
        }
        if ($known) {
            return; // sent again: made already
        }
        if (array_key_exists('fromProduct', $item)) {
            $made = $this->copy($pid, $item['fromProduct']);
        } elseif (isset($item['url']) && is_string($item['url'])) {
            $made = [$this->download($pid, $item['url'])];
        } else {
            throw new VrkBulkRowError('images : url ou fromProduct attendu');
        }
        foreach ($made as $i => $iid) {
            $this->ctx->keepClientKey($key === null ? null : ($i === 0 ? $key : $key . '#' . ($i + 1)), 'image', $iid);
        }
    }

    private function remove($pid, $key)
    {
        if (!is_string($key) || $key === '') {
            throw new VrkBulkRowError('clientKey inconnu : ' . VrkBulkEntity::json($key));
        }
        for ($n = 1; ; ++$n) {
            $iid = $this->ctx->forgetClientKey($n === 1 ? $key : $key . '#' . $n, 'image');
            if ($iid === null) {
                break;
            }
            $image = new Image($iid);
            if (Validate::isLoadedObject($image) && (int) $image->id_product === (int) $pid && !$image->delete()) {
                throw new VrkBulkRowError('image ' . $iid . ' : suppression refusée par PrestaShop');
            }
        }
        if ($n === 1) {
            throw new VrkBulkRowError('clientKey inconnu : ' . VrkBulkEntity::json($key));
        }
        $this->cover($pid);
    }

    /** @return int[] the new images, one per image of the source */
    private function copy($pid, $src)
    {
        if (!is_int($src) || $src <= 0 || !Db::getInstance()->getValue('SELECT 1 FROM `' . _DB_PREFIX_ . 'product` WHERE `id_product` = ' . $src, false)) {
            throw new VrkBulkRowError('produit ' . VrkBulkEntity::json($src) . ' introuvable');
        }
        $made = [];
        foreach (Db::getInstance()->executeS('SELECT `id_image` FROM `' . _DB_PREFIX_ . 'image` WHERE `id_product` = ' . $src . ' ORDER BY `position`') as $r) {
            $old = new Image((int) $r['id_image']);
            $from = _PS_PRODUCT_IMG_DIR_ . $old->getExistingImgPath() . '.jpg';
            if (!is_file($from)) {
                continue;
            }
            $made[] = $this->write($pid, $from, is_array($old->legend) ? $old->legend : []);
        }

        return $made;
    }

    /** @return int the image made from the picture at that URL, fetched before the batch's transaction */
    private function download($pid, $url)
    {
        if ($this->ctx->media === null) {
            $this->ctx->media = new VrkBulkMedia();
        }

        return $this->write($pid, $this->ctx->media->file($url), []);
    }

    /** @return int a new image of the product from that picture, with its thumbnails */
    private function write($pid, $from, array $legend)
    {
        $image = new Image();
        $image->id_product = (int) $pid;
        $image->position = Image::getHighestPosition($pid) + 1;
        // one cover per product (a unique key on id_product, cover): the others hold NULL
        $image->cover = Image::getCover($pid) ? null : true;
        foreach ($this->ctx->langIds as $lang) {
            $image->legend[$lang] = isset($legend[$lang]) ? $legend[$lang] : '';
        }
        if (!$image->add()) {
            throw new VrkBulkRowError('image refusée par PrestaShop');
        }
        $path = $image->getPathForCreation();
        if (!ImageManager::resize($from, $path . '.jpg')) {
            throw new VrkBulkRowError('image : conversion impossible');
        }
        foreach (ImageType::getImagesTypes('products') as $type) {
            if (!ImageManager::resize($from, $path . '-' . stripslashes($type['name']) . '.jpg', (int) $type['width'], (int) $type['height'])) {
                throw new VrkBulkRowError('image : miniature ' . $type['name'] . ' impossible');
            }
        }

        return (int) $image->id;
    }

    /** A product left without a cover takes its first image as one. */
    private function cover($pid)
    {
        if (!Image::getCover($pid)) {
            $first = Db::getInstance()->getValue('SELECT `id_image` FROM `' . _DB_PREFIX_ . 'image` WHERE `id_product` = ' . (int) $pid . ' ORDER BY `position`', false);
            if ($first) {
                $image = new Image((int) $first);
                $image->cover = true;
                $image->update();
            }
        }
    }
}
