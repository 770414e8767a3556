<?php
/**
 * The pictures of a batch, fetched and checked into temporary files before its transaction, so
 * no row lock waits on a remote server. Each has its own time and size caps; together they take
 * at most BATCH_SECONDS. An address is http or https only, its name resolved once and pinned for
 * the request; it is refused, at each redirect too, when it names this machine or the local
 * network (loopback, link-local, private, unique-local or unspecified), unless the shop's
 * VRKBRIDGE_MEDIA_LOCAL allows it. A refused picture is its row's error "image refusée : {why}",
 * one wording per cause: nothing of the transfer's own text, which would tell a closed port from
 * an open one.
 */
if (!defined('_PS_VERSION_') && !defined('VRKBRIDGE_TESTING')) {
    exit;
}

class VrkBulkMedia
{
    const LOCAL_KEY = 'VRKBRIDGE_MEDIA_LOCAL';
    /** Bytes of one picture when the shop sets no upload size. */
    const MAX_BYTES = 10485760;
    /** Seconds one picture may take, redirects included. */
    const TIMEOUT = 10;
    /** Seconds all the pictures of a batch may take. */
    const BATCH_SECONDS = 60;
    const MAX_REDIRECTS = 3;

    const NOT_HTTP = 'adresse http ou https attendue';
    const LOCAL = 'adresse du réseau local refusée';
    const UNKNOWN_NAME = 'nom de serveur inconnu';
    const UNREACHABLE = 'serveur injoignable ou trop lent';
    const REDIRECTS = 'trop de redirections';
    const NOT_PICTURE = 'pas une image JPEG, PNG, GIF ou WebP';
    const UNREADABLE = 'image illisible';
    const TOO_MANY_PIXELS = 'dimensions trop grandes pour la mémoire de la boutique';
    const OUT_OF_TIME = 'temps du lot épuisé, envoyez moins d\'images à la fois';

    /** @var array url => ['path' => file] or ['error' => why] */
    private $files = [];

    /** The pictures the rows of a batch name, fetched now. */
    public static function prefetch($entity, array $rows)
    {
        $media = new self();
        if ($entity !== 'product') {
            return $media;
        }
        $deadline = time() + self::BATCH_SECONDS;
        foreach (self::urls($rows) as $url) {
            if (!isset($media->files[$url])) {
                $media->files[$url] = time() >= $deadline ? ['error' => self::OUT_OF_TIME] : self::fetch($url, $deadline);
            }
        }

        return $media;
    }

    /** @return string[] every picture address of the rows, in row order */
    public static function urls(array $rows)
    {
        $out = [];
        foreach ($rows as $row) {
            $set = is_array($row) && isset($row['set']) && is_array($row['set']) ? $row['set'] : [];
            if (isset($set['images']['create']) && is_array($set['images']['create'])) {
                foreach ($set['images']['create'] as $item) {
                    if (is_array($item) && isset($item['url']) && is_string($item['url'])) {
                        $out[] = $item['url'];
                    }
                }
            }
            if (isset($set['create']['images']) && is_array($set['create']['images'])) {
                foreach ($set['create']['images'] as $url) {
                    if (is_string($url)) {
                        $out[] = $url;
                    }
                }
            }
        }

        return $out;
    }

    /** The checked picture of that address, or the row's error. */
    public function file($url)
    {
        $f = isset($this->files[$url]) ? $this->files[$url] : self::fetch($url, time() + self::TIMEOUT);
        $this->files[$url] = $f;
        if (isset($f['error'])) {
            throw new VrkBulkRowError('image refusée : ' . $f['error']);
        }

        return $f['path'];
    }

    /** The temporary files go once the batch has answered. */
    public function clear()
    {
        foreach ($this->files as $f) {
            if (isset($f['path'])) {
                @unlink($f['path']);
            }
        }
        $this->files = [];
    }

    /** @return array ['path' => file] or ['error' => why] */
    public static function fetch($url, $deadline)
    {
        $tmp = @tempnam(defined('_PS_TMP_IMG_DIR_') ? _PS_TMP_IMG_DIR_ : sys_get_temp_dir(), 'vrkimg');
        if ($tmp === false) {
            return ['error' => 'écriture impossible sur la boutique'];
        }
        $why = self::download($url, $tmp, min(time() + self::TIMEOUT, $deadline), self::allowLocal());
        if ($why === null) {
            $why = self::check($tmp);
        }
        if ($why !== null) {
            @unlink($tmp);

            return ['error' => $why];
        }

        return ['path' => $tmp];
    }

    public static function allowLocal()
    {
        return class_exists('Configuration') && (bool) Configuration::getGlobalValue(self::LOCAL_KEY);
    }

    /** Why the file is no picture the shop can take, or null. */
    public static function check($path)
    {
        $head = (string) @file_get_contents($path, false, null, 0, 12);
        $picture = strncmp($head, "\xFF\xD8\xFF", 3) === 0 || strncmp($head, "\x89PNG\r\n\x1A\n", 8) === 0
            || strncmp($head, 'GIF87a', 6) === 0 || strncmp($head, 'GIF89a', 6) === 0
            || (strncmp($head, 'RIFF', 4) === 0 && substr($head, 8, 4) === 'WEBP');
        if (!$picture || (class_exists('ImageManager') && !ImageManager::isRealImage($path))) {
            return self::NOT_PICTURE;
        }
        $size = @getimagesize($path);
        if (!is_array($size) || empty($size[0]) || empty($size[1])) {
            return self::UNREADABLE;
        }
        if (class_exists('ImageManager') && !ImageManager::checkImageMemoryLimit($path)) {
            return self::TOO_MANY_PIXELS;
        }
        // opened once as the resize will open it: a header that reads well over broken data
        // (GIF89a then anything) is refused here, not in the middle of the batch
        if (function_exists('imagecreatefromstring')) {
            $image = @imagecreatefromstring((string) file_get_contents($path));
            if ($image === false) {
                return self::UNREADABLE;
            }
            imagedestroy($image);
        }

        return null;
    }

    /** The shop's upload size for pictures (Préférences › Produits), in bytes. */
    public static function maxBytes()
    {
        $mb = class_exists('Configuration') ? (int) Configuration::get('PS_LIMIT_UPLOAD_IMAGE_VALUE') : 0;

        return $mb > 0 ? $mb * 1048576 : self::MAX_BYTES;
    }

    /** Downloads into $path; why it failed, or null. */
    private static function download($url, $path, $deadline, $allowLocal)
    {
        for ($hop = 0; $hop <= self::MAX_REDIRECTS; ++$hop) {
            $target = self::target($url, $allowLocal);
            if (is_string($target)) {
                return $target;
            }
            $left = $deadline - time();
            if ($left <= 0) {
                return self::UNREACHABLE;
            }
            $answer = self::get($url, $target, $path, $left);
            if (is_string($answer)) {
                return $answer;
            }
            list($status, $location) = $answer;
            if ($status >= 300 && $status < 400 && $location !== '') {
                $url = $location;
                continue;
            }
            if ($status !== 200) {
                return 'réponse HTTP ' . (int) $status;
            }
            if ((int) @filesize($path) === 0) {
                return self::NOT_PICTURE;
            }

            return null;
        }

        return self::REDIRECTS;
    }

    /**
     * The address to connect to: [host, port, ip] with the name resolved once, or why it is refused.
     */
    public static function target($url, $allowLocal)
    {
        $parts = @parse_url($url);
        if (!is_array($parts) || !isset($parts['scheme'], $parts['host'])
            || !in_array(strtolower($parts['scheme']), ['http', 'https'], true)) {
            return self::NOT_HTTP;
        }
        $host = trim($parts['host'], '[]');
        $port = isset($parts['port']) ? (int) $parts['port'] : (strtolower($parts['scheme']) === 'https' ? 443 : 80);
        $ips = self::resolve($host);
        if (!$ips) {
            return self::UNKNOWN_NAME;
        }
        if (!$allowLocal) {
            foreach ($ips as $ip) {
                if (self::isLocal($ip)) {
                    return self::LOCAL;
                }
            }
        }

        return [$parts['host'], $port, $ips[0]];
    }

    /** @return string[] the addresses of a name (IPv4 first), or the address itself */
    public static function resolve($host)
    {
        if (@inet_pton($host) !== false) {
            return [$host];
        }
        if ($host === '' || strlen($host) > 253) {
            return [];
        }
        $ips = @gethostbynamel($host);
        $ips = is_array($ips) ? $ips : [];
        if (function_exists('dns_get_record')) {
            $six = @dns_get_record($host, DNS_AAAA);
            foreach (is_array($six) ? $six : [] as $r) {
                if (isset($r['ipv6'])) {
                    $ips[] = $r['ipv6'];
                }
            }
        }

        return array_values(array_unique($ips));
    }

    /** Loopback, link-local, private, unique-local, unspecified (and the like) addresses. */
    public static function isLocal($ip)
    {
        $bin = @inet_pton($ip);
        if ($bin === false) {
            return true;
        }
        if (strlen($bin) === 16) {
            // an IPv4 address written as IPv6 (::ffff:a.b.c.d, ::a.b.c.d) is judged as IPv4
            if (substr($bin, 0, 12) === str_repeat("\0", 10) . "\xFF\xFF" || substr($bin, 0, 12) === str_repeat("\0", 12)) {
                $v4 = substr($bin, 12);
                if (substr($bin, 0, 12) === str_repeat("\0", 12) && ord($v4[0]) === 0) {
                    return true; // :: and ::1
                }
                $bin = $v4;
            } else {
                foreach ([['fc00::', 7], ['fe80::', 10], ['fec0::', 10], ['ff00::', 8], ['64:ff9b::', 96], ['2001:db8::', 32]] as $net) {
                    if (self::inNet($bin, inet_pton($net[0]), $net[1])) {
                        return true;
                    }
                }

                return false;
            }
        }
        foreach ([['0.0.0.0', 8], ['10.0.0.0', 8], ['100.64.0.0', 10], ['127.0.0.0', 8], ['169.254.0.0', 16],
                  ['172.16.0.0', 12], ['192.0.0.0', 24], ['192.168.0.0', 16], ['198.18.0.0', 15], ['224.0.0.0', 4],
                  ['240.0.0.0', 4]] as $net) {
            if (self::inNet($bin, inet_pton($net[0]), $net[1])) {
                return true;
            }
        }

        return false;
    }

    private static function inNet($addr, $net, $bits)
    {
        if (strlen($addr) !== strlen($net)) {
            return false;
        }
        $bytes = (int) floor($bits / 8);
        if (substr($addr, 0, $bytes) !== substr($net, 0, $bytes)) {
            return false;
        }
        $rest = $bits % 8;
        if ($rest === 0) {
            return true;
        }
        $mask = (0xFF << (8 - $rest)) & 0xFF;

        return (ord($addr[$bytes]) & $mask) === (ord($net[$bytes]) & $mask);
    }

    /** One GET to the pinned address: [status, redirect location] or why it failed. */
    private static function get($url, array $target, $path, $seconds)
    {
        list($host, $port, $ip) = $target;
        $out = @fopen($path, 'wb');
        if ($out === false) {
            return 'écriture impossible sur la boutique';
        }
        $max = self::maxBytes();
        $size = 0;
        $tooBig = false;
        $curl = curl_init($url);
        curl_setopt_array($curl, [
            CURLOPT_PROTOCOLS => CURLPROTO_HTTP | CURLPROTO_HTTPS,
            CURLOPT_FOLLOWLOCATION => false,
            // the name as checked, whatever it resolves to by the time curl connects
            CURLOPT_RESOLVE => [trim($host, '[]') . ':' . $port . ':' . (strpos($ip, ':') !== false ? '[' . $ip . ']' : $ip)],
            CURLOPT_CONNECTTIMEOUT => min(5, $seconds),
            CURLOPT_TIMEOUT => $seconds,
            CURLOPT_NOPROXY => '*',
            CURLOPT_WRITEFUNCTION => function ($c, $data) use ($out, &$size, &$tooBig, $max) {
                $size += strlen($data);
                if ($size > $max) {
                    $tooBig = true;

                    return 0; // stops the transfer
                }

                return fwrite($out, $data);
            },
        ]);
        $ok = curl_exec($curl);
        $status = (int) curl_getinfo($curl, CURLINFO_HTTP_CODE);
        $location = (string) curl_getinfo($curl, CURLINFO_REDIRECT_URL);
        curl_close($curl);
        fclose($out);
        if ($tooBig) {
            return 'plus de ' . round($max / 1048576, 1) . ' Mo';
        }
        if ($ok === false || $status === 0) {
            return self::UNREACHABLE;
        }

        return [$status, $location];
    }
}
