<?php
/**
 * Checks an unpacked module folder (vrkbridge/ of the archive) for what takes a PrestaShop 9 shop
 * down or leaves the Admin API without answers:
 *   php module/lint-zip.php DIR        exit 0 when clean, 1 with one "lint: …" line per fault
 * - src/ and config/ are loaded by the shop's kernels (API Platform's class scan require_once's
 *   every file of src/ApiPlatform/Resources, the services are read from config/): src/ holds only
 *   class files, one class each, where the module's loader looks for it, with nothing at top level
 *   but namespace, use, declare and the `if (!defined('_PS_VERSION_')) { exit; }` guard; config/
 *   holds no PHP;
 * - every provider and processor a route names is a service of config/services.yml with its tag;
 * - every route can reach its processor (API Platform 3.4's placeholder controller needs the read
 *   step's data);
 * - vendor/autoload.php registers the module's loader, which finds every class of classes/ and
 *   every module class that src/ names.
 * Build-time only: not shipped in the archive.
 */
if (PHP_SAPI !== 'cli' || $argc !== 2) {
    fwrite(STDERR, "usage: php lint-zip.php MODULE_DIR\n");
    exit(2);
}
$problems = VrkZipLint::run(rtrim($argv[1], '/'));
foreach ($problems as $p) {
    echo 'lint: ', $p, "\n";
}
exit($problems ? 1 : 0);

final class VrkZipLint
{
    const NS = 'PrestaShop\\Module\\Vrkbridge\\';
    const READS = ['Get', 'GetCollection'];
    const WRITES = ['Post', 'Put', 'Patch', 'Delete'];

    /** @return string[] */
    public static function run(string $dir): array
    {
        if (!is_file($dir . '/vrkbridge.php')) {
            return ['no vrkbridge.php in ' . $dir];
        }
        $out = [];
        $declared = [];
        foreach (self::files($dir . '/config') as $rel) {
            if (preg_match('/\.php$/i', $rel)) {
                $out[] = 'config/' . $rel . ': PHP in config/, a folder the kernels load';
            }
        }
        foreach (self::files($dir . '/src') as $rel) {
            $out = array_merge($out, self::classFile($dir, 'src/' . $rel, $declared));
        }
        $services = self::services($dir . '/config/services.yml');
        if ($services === null) {
            $out[] = 'config/services.yml: absent (the Admin API finds no provider or processor)';
            $services = [];
        }
        foreach (self::files($dir . '/src/ApiPlatform/Resources') as $rel) {
            if (substr($rel, -4) === '.php') {
                $out = array_merge($out, self::routes($dir, 'src/ApiPlatform/Resources/' . $rel, $services));
            }
        }

        return array_merge($out, self::autoload($dir));
    }

    /** @return string[] files under $dir, relative, sorted */
    private static function files(string $dir): array
    {
        if (!is_dir($dir)) {
            return [];
        }
        $out = [];
        $it = new RecursiveIteratorIterator(new RecursiveDirectoryIterator($dir, FilesystemIterator::SKIP_DOTS));
        foreach ($it as $f) {
            if ($f->isFile()) {
                $out[] = substr($f->getPathname(), strlen($dir) + 1);
            }
        }
        sort($out);

        return $out;
    }

    /** The tokens of a file without white space and comments. */
    private static function tokens(string $file): array
    {
        $out = [];
        foreach (token_get_all(file_get_contents($file)) as $t) {
            if (is_array($t) && in_array($t[0], [T_WHITESPACE, T_COMMENT, T_DOC_COMMENT, T_OPEN_TAG], true)) {
                continue;
            }
            $out[] = is_array($t) ? $t : [0, $t, 0];
        }

        return $out;
    }

    /** Index of the token that closes the bracket opened at $i. */
    private static function closing(array $t, int $i): int
    {
        $depth = 0;
        for ($n = count($t); $i < $n; ++$i) {
            $s = $t[$i][1];
            if ($s === '(' || $s === '[' || $s === '{' || $t[$i][0] === T_ATTRIBUTE
                || $t[$i][0] === T_CURLY_OPEN || $t[$i][0] === T_DOLLAR_OPEN_CURLY_BRACES) {
                ++$depth;
            } elseif ($s === ')' || $s === ']' || $s === '}') {
                if (--$depth === 0) {
                    return $i;
                }
            }
        }

        return $n - 1;
    }

    private static function text(array $t, int $from, int $to): string
    {
        $s = '';
        for ($i = $from; $i <= $to; ++$i) {
            $s .= $t[$i][1];
        }

        return $s;
    }

    /** A file of src/: one class where the loader looks, nothing else at top level. */
    private static function classFile(string $dir, string $rel, array &$declared): array
    {
        if (basename($rel) === 'index.php') {
            return [$rel . ': an index.php guard in a folder the kernels load (its exit ends the shop\'s requests)'];
        }
        if (substr($rel, -4) !== '.php') {
            return [$rel . ': not a class file, in a folder the kernels load'];
        }
        $t = self::tokens($dir . '/' . $rel);
        $out = [];
        $namespace = '';
        $classes = [];
        $n = count($t);
        for ($i = 0; $i < $n; ++$i) {
            $id = $t[$i][0];
            if ($id === T_NAMESPACE) {
                $end = $i;
                while ($end < $n && $t[$end][1] !== ';' && $t[$end][1] !== '{') {
                    ++$end;
                }
                $namespace = trim(self::text($t, $i + 1, $end - 1));
                $i = $end;
            } elseif ($id === T_USE || $id === T_DECLARE) {
                while ($i < $n && $t[$i][1] !== ';') {
                    ++$i;
                }
            } elseif ($id === T_ATTRIBUTE) {
                $i = self::closing($t, $i);
            } elseif (in_array($id, [T_FINAL, T_ABSTRACT, T_READONLY], true)) {
                continue;
            } elseif (in_array($id, [T_CLASS, T_INTERFACE, T_TRAIT, T_ENUM], true)) {
                $classes[] = $t[$i + 1][1];
                $open = $i;
                while ($open < $n && $t[$open][1] !== '{') {
                    ++$open;
                }
                $i = self::closing($t, $open);
            } elseif ($id === T_IF && ($end = self::guardEnd($t, $i)) > 0) {
                $i = $end;
            } else {
                $out[] = $rel . ': code at top level (' . self::text($t, $i, min($i + 3, $n - 1)) . ' …), run by every kernel that loads the file';
                break;
            }
        }
        if (count($classes) !== 1) {
            $out[] = $rel . ': ' . count($classes) . ' classes in a file of a folder the kernels load (one each)';
        } else {
            $fqcn = ($namespace === '' ? '' : $namespace . '\\') . $classes[0];
            $expected = self::NS . str_replace('/', '\\', substr($rel, 4, -4));
            if ($fqcn !== $expected) {
                $out[] = $rel . ': declares ' . $fqcn . ', the module\'s loader looks for ' . $expected . ' there';
            }
            $declared[$fqcn] = $rel;
        }

        return $out;
    }

    /**
     * Where `if (!defined('_PS_VERSION_')) { exit; }` (or `&& !defined('VRKBRIDGE_TESTING')`, or
     * `return;`) starting at $i ends, or -1 for any other `if`.
     */
    private static function guardEnd(array $t, int $i): int
    {
        $close = self::closing($t, $i + 1);
        $cond = self::text($t, $i + 1, $close);
        $ok = ["(!defined('_PS_VERSION_'))", "(!defined('_PS_VERSION_')&&!defined('VRKBRIDGE_TESTING'))"];
        if (!in_array($cond, $ok, true) || !isset($t[$close + 1]) || $t[$close + 1][1] !== '{') {
            return -1;
        }
        $end = self::closing($t, $close + 1);
        $body = self::text($t, $close + 1, $end);

        return $body === '{exit;}' || $body === '{return;}' ? $end : -1;
    }

    /**
     * Service id => tags of config/services.yml, in the form the module writes it (ids at two
     * spaces under `services:`, `tags:` with `- { name: … }` items or a `[…]` list).
     */
    private static function services(string $file): ?array
    {
        if (!is_file($file)) {
            return null;
        }
        $out = [];
        $id = null;
        $inTags = false;
        foreach (file($file) as $line) {
            $line = rtrim($line);
            if ($line === '' || ltrim($line)[0] === '#') {
                continue;
            }
            if (preg_match('/^  ([^\s#][^:]*):\s*(~)?$/', $line, $m)) {
                $id = trim($m[1], '\'"');
                $out[$id] = [];
                $inTags = false;
            } elseif ($id !== null && preg_match('/^    tags:\s*(\[.*\])?$/', $line, $m)) {
                $inTags = true;
                if (!empty($m[1])) {
                    preg_match_all('/[\w.]+/', str_replace('name:', '', $m[1]), $names);
                    $out[$id] = array_merge($out[$id], $names[0]);
                    $inTags = false;
                }
            } elseif ($inTags && preg_match('/^      - \{?\s*(?:name:\s*)?[\'"]?([\w.]+)/', $line, $m)) {
                $out[$id][] = $m[1];
            } elseif (preg_match('/^    \S/', $line)) {
                $inTags = false;
            } elseif (!preg_match('/^services:/', $line) && !preg_match('/^\s{6,}/', $line)) {
                $id = null;
                $inTags = false;
            }
        }

        return $out;
    }

    /** `use` imports of a file: short name => full name. */
    private static function imports(array $t): array
    {
        $out = [];
        $n = count($t);
        for ($i = 0; $i < $n; ++$i) {
            if ($t[$i][0] === T_USE && in_array($t[$i + 1][0], [T_NAME_QUALIFIED, T_NAME_FULLY_QUALIFIED, T_STRING], true)) {
                $full = ltrim($t[$i + 1][1], '\\');
                $alias = substr(strrchr('\\' . $full, '\\'), 1);
                if ($t[$i + 2][0] === T_AS) {
                    $alias = $t[$i + 3][1];
                }
                $out[$alias] = $full;
            }
            if ($t[$i][1] === '{' || $t[$i][0] === T_CLASS) {
                break;
            }
        }

        return $out;
    }

    private static function resolve(string $name, array $imports, string $namespace): string
    {
        if ($name[0] === '\\') {
            return substr($name, 1);
        }
        $first = explode('\\', $name)[0];
        if (isset($imports[$first])) {
            return $imports[$first] . substr($name, strlen($first));
        }

        return ($namespace === '' ? '' : $namespace . '\\') . $name;
    }

    /** The operations of the #[ApiResource] of a resource file, each with its named arguments. */
    private static function operations(array $t): array
    {
        $imports = self::imports($t);
        $namespace = '';
        foreach ($t as $k => $tok) {
            if ($tok[0] === T_NAMESPACE) {
                $namespace = $t[$k + 1][1];
                break;
            }
        }
        $ops = [];
        $n = count($t);
        for ($i = 0; $i < $n; ++$i) {
            if ($t[$i][0] !== T_NEW || !in_array($t[$i + 1][0], [T_STRING, T_NAME_QUALIFIED, T_NAME_FULLY_QUALIFIED], true)) {
                continue;
            }
            $kind = substr(strrchr('\\' . self::resolve($t[$i + 1][1], $imports, $namespace), '\\'), 1);
            $close = self::closing($t, $i + 2);
            $args = [];
            $depth = 0;
            for ($k = $i + 3; $k < $close; ++$k) {
                $s = $t[$k][1];
                if ($s === '(' || $s === '[') {
                    ++$depth;
                } elseif ($s === ')' || $s === ']') {
                    --$depth;
                } elseif ($depth === 0 && $t[$k][0] === T_STRING && $t[$k + 1][1] === ':') {
                    $end = $k + 2;
                    $d = 0;
                    while ($end < $close && !($d === 0 && $t[$end][1] === ',')) {
                        $d += in_array($t[$end][1], ['(', '['], true) ? 1 : (in_array($t[$end][1], [')', ']'], true) ? -1 : 0);
                        ++$end;
                    }
                    $value = self::text($t, $k + 2, $end - 1);
                    if (preg_match('/^(.+)::class$/', $value, $m)) {
                        $value = self::resolve($m[1], $imports, $namespace);
                    }
                    $args[$s] = $value;
                }
            }
            if (in_array($kind, array_merge(self::READS, self::WRITES), true)) {
                $ops[] = ['kind' => $kind, 'args' => $args];
            }
            $i = $close;
        }

        return $ops;
    }

    private static function routes(string $dir, string $rel, array $services): array
    {
        $out = [];
        foreach (self::operations(self::tokens($dir . '/' . $rel)) as $op) {
            $a = $op['args'];
            $what = $rel . ': ' . $op['kind'] . ' ' . (isset($a['uriTemplate']) ? trim($a['uriTemplate'], '\'"') : '?');
            $write = in_array($op['kind'], self::WRITES, true);
            if (!$write && !isset($a['provider'])) {
                $out[] = $what . ' names no provider';
            }
            if ($write && !isset($a['processor'])) {
                $out[] = $what . ' names no processor';
            }
            if ($write && !isset($a['controller']) && (!isset($a['read']) || $a['read'] !== 'true')) {
                $out[] = $what . ' never reaches its processor: without `read: true` API Platform\'s placeholder controller gets no data';
            }
            foreach (['provider' => 'api_platform.state_provider', 'processor' => 'api_platform.state_processor'] as $role => $tag) {
                if (!isset($a[$role])) {
                    continue;
                }
                $class = $a[$role];
                if (!isset($services[$class])) {
                    $out[] = $what . ': its ' . $role . ' ' . $class . ' is no service of config/services.yml';
                } elseif (!in_array($tag, $services[$class], true)) {
                    $out[] = $what . ': the service ' . $class . ' lacks the tag ' . $tag;
                }
                if (strpos($class, self::NS) === 0 && !is_file($dir . '/src/' . str_replace('\\', '/', substr($class, strlen(self::NS))) . '.php')) {
                    $out[] = $what . ': no file for its ' . $role . ' ' . $class;
                }
            }
        }

        return $out;
    }

    /** Classes declared by a file (top level or not), with their namespace. */
    private static function declaredIn(string $file): array
    {
        $t = self::tokens($file);
        $out = [];
        $namespace = '';
        foreach ($t as $k => $tok) {
            if ($tok[0] === T_NAMESPACE && in_array($t[$k + 1][0], [T_STRING, T_NAME_QUALIFIED], true)) {
                $namespace = $t[$k + 1][1] . '\\';
            }
            if (in_array($tok[0], [T_CLASS, T_INTERFACE, T_TRAIT], true) && $t[$k + 1][0] === T_STRING
                && ($k === 0 || $t[$k - 1][0] !== T_DOUBLE_COLON) && ($k === 0 || $t[$k - 1][0] !== T_NEW)) {
                $out[] = $namespace . $t[$k + 1][1];
            }
        }

        return $out;
    }

    private static function autoload(string $dir): array
    {
        $out = [];
        if (!is_file($dir . '/vendor/autoload.php') || !is_file($dir . '/classes/VrkBridgeAutoload.php')) {
            return ['vendor/autoload.php or classes/VrkBridgeAutoload.php absent: the Admin API kernel cannot load the module\'s classes'];
        }
        // a separate process: the module's own loader alone, as the Admin API kernel has it
        $probe = 'define("_PS_VERSION_", "9.0.0"); $before = spl_autoload_functions() ?: [];'
            . ' require ' . var_export($dir . '/vendor/autoload.php', true) . ';'
            . ' $added = array_udiff(spl_autoload_functions() ?: [], $before, function ($a, $b) { return $a === $b ? 0 : 1; });'
            . ' if (!class_exists("VrkBridgeAutoload", false) || !$added) { echo "none"; exit; }'
            . ' $map = []; foreach (array_keys(VrkBridgeAutoload::CLASSES) as $c) { $map[$c] = VrkBridgeAutoload::fileOf($c); }'
            . ' foreach (json_decode(stream_get_contents(STDIN), true) as $c) { $map[$c] = VrkBridgeAutoload::fileOf($c); }'
            . ' echo json_encode($map);';
        $wanted = [];
        foreach (self::files($dir . '/src') as $rel) {
            foreach (self::tokens($dir . '/src/' . $rel) as $tok) {
                if (in_array($tok[0], [T_NAME_FULLY_QUALIFIED, T_NAME_QUALIFIED, T_STRING], true)
                    && preg_match('/^\\\\?((VrkBridge|VrkBulk|WebserviceSpecificManagementVrk)\w*)$/', $tok[1], $m)) {
                    $wanted[$m[1]] = $rel;
                }
            }
        }
        $proc = proc_open([PHP_BINARY, '-r', $probe], [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
        fwrite($pipes[0], json_encode(array_keys($wanted)));
        fclose($pipes[0]);
        $answer = stream_get_contents($pipes[1]);
        $err = stream_get_contents($pipes[2]);
        proc_close($proc);
        $map = json_decode($answer, true);
        if (!is_array($map)) {
            return ['vendor/autoload.php registers no class loader of the module' . ($err !== '' ? ' (' . trim($err) . ')' : '')];
        }
        foreach (self::files($dir . '/classes') as $rel) {
            if (substr($rel, -4) !== '.php') {
                continue;
            }
            foreach (self::declaredIn($dir . '/classes/' . $rel) as $class) {
                $got = isset($map[$class]) ? $map[$class] : null;
                if ($got === null || realpath($got) !== realpath($dir . '/classes/' . $rel)) {
                    $out[] = 'classes/' . $rel . ': the module\'s loader does not find ' . $class . ' there';
                }
            }
        }
        foreach ($wanted as $class => $rel) {
            if (empty($map[$class]) || !is_file($map[$class]) || !in_array($class, self::declaredIn($map[$class]), true)) {
                $out[] = 'src/' . $rel . ' uses ' . $class . ', which the module\'s loader does not find';
            }
        }

        return $out;
    }
}
