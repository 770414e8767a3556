<?php
use PHPUnit\Framework\TestCase;

/**
 * What took a PrestaShop 9 shop down or left the Admin API without answers, each planted in a
 * copy of the module: the archive's lint (lint-zip.php, run by build-zip.sh) names it. Then the
 * Admin API's answer path with the module's own loader alone, as the Admin API kernel has it.
 */
final class ZipLintTest extends TestCase
{
    private static $tmp;

    public static function setUpBeforeClass(): void
    {
        require_once VRKBRIDGE_ROOT . '/classes/VrkBridgeAutoload.php';
        self::$tmp = sys_get_temp_dir() . '/vrkbridge-lint-' . getmypid();
        exec('rm -rf ' . escapeshellarg(self::$tmp) . ' && mkdir -p ' . escapeshellarg(self::$tmp));
    }

    public static function tearDownAfterClass(): void
    {
        exec('rm -rf ' . escapeshellarg(self::$tmp));
    }

    private static function lint($dir)
    {
        exec(escapeshellarg(PHP_BINARY) . ' ' . escapeshellarg(dirname(VRKBRIDGE_ROOT) . '/lint-zip.php') . ' '
            . escapeshellarg($dir) . ' 2>&1', $lines, $rc);

        return [$rc, implode("\n", $lines)];
    }

    private static function edit($file, $from, $to)
    {
        $text = file_get_contents($file);
        if (strpos($text, $from) === false) {
            throw new RuntimeException('fixture: no "' . $from . '" in ' . $file);
        }
        file_put_contents($file, str_replace($from, $to, $text));
    }

    public static function faults()
    {
        $route = 'src/ApiPlatform/Resources/VrkRoute.php';
        $guard = "if (!defined('_PS_VERSION_')) {\n    exit;\n}\n";
        $processorService = "  PrestaShop\\Module\\Vrkbridge\\ApiPlatform\\VrkProcessor:\n"
            . "    class: PrestaShop\\Module\\Vrkbridge\\ApiPlatform\\VrkProcessor\n";

        return [
            'the module as it is' => [function ($d) {
            }, null],
            'the allowed guard at the top of a scanned class' => [function ($d) use ($route, $guard) {
                self::edit("$d/$route", "\n#[ApiResource(", "\n" . $guard . "\n#[ApiResource(");
            }, null],
            'an index.php guard in the scanned folder' => [function ($d) {
                copy("$d/index.php", "$d/src/ApiPlatform/Resources/index.php");
            }, 'src/ApiPlatform/Resources/index.php: an index.php guard in a folder the kernels load'],
            'an unconditional header at top level' => [function ($d) use ($route) {
                self::edit("$d/$route", "\n#[ApiResource(", "\nheader('Location: ../');\n#[ApiResource(");
            }, "$route: code at top level (header"],
            'an exit behind another condition' => [function ($d) use ($route) {
                self::edit("$d/$route", "\n#[ApiResource(", "\nif (!defined('_PS_ADMIN_DIR_')) {\n    exit;\n}\n#[ApiResource(");
            }, "$route: code at top level (if"],
            'two classes in one scanned file' => [function ($d) use ($route) {
                file_put_contents("$d/$route", "\nclass VrkRouteHelper\n{\n}\n", FILE_APPEND);
            }, "$route: 2 classes in a file"],
            'a class where the loader does not look' => [function ($d) {
                rename("$d/src/ApiPlatform/VrkResponse.php", "$d/src/ApiPlatform/Response.php");
            }, 'src/ApiPlatform/Response.php: declares PrestaShop\\Module\\Vrkbridge\\ApiPlatform\\VrkResponse'],
            'PHP in config/' => [function ($d) {
                copy("$d/index.php", "$d/config/index.php");
            }, 'config/index.php: PHP in config/'],
            'no services file' => [function ($d) {
                unlink("$d/config/services.yml");
            }, 'config/services.yml: absent'],
            'the processor is no service' => [function ($d) use ($processorService) {
                self::edit("$d/config/services.yml", $processorService, "  Other\\Service:\n    class: Other\\Service\n");
            }, 'its processor PrestaShop\\Module\\Vrkbridge\\ApiPlatform\\VrkProcessor is no service'],
            'the provider without its tag' => [function ($d) {
                self::edit("$d/config/services.yml", 'name: api_platform.state_provider', 'name: kernel.event_listener');
            }, 'the service PrestaShop\\Module\\Vrkbridge\\ApiPlatform\\VrkProvider lacks the tag api_platform.state_provider'],
            'the write route with its read step off' => [function ($d) use ($route) {
                self::edit("$d/$route", 'read: true,', 'read: false,');
            }, "$route: Post /vrk/bulk never reaches its processor"],
            'the write route with the read step left to its default' => [function ($d) use ($route) {
                self::edit("$d/$route", 'read: true,', '');
            }, "$route: Post /vrk/bulk never reaches its processor"],
            'a read route without provider' => [function ($d) use ($route) {
                self::edit("$d/$route", "name: 'vrk_meta',\n            provider: VrkProvider::class,", "name: 'vrk_meta',");
            }, "$route: Get /vrk/meta names no provider"],
            'a class of classes/ left out of the loader' => [function ($d) {
                self::edit("$d/classes/VrkBridgeAutoload.php", "'VrkBridgeShop' => 'classes/VrkBridgeShop.php',", '');
            }, 'src/ApiPlatform/VrkResponse.php uses VrkBridgeShop, which the module\'s loader does not find'],
            'a class of classes/ mapped to the wrong file' => [function ($d) {
                self::edit("$d/classes/VrkBridgeAutoload.php", "'VrkBridgeRefusal' => 'classes/VrkBridgeRefusal.php',",
                    "'VrkBridgeRefusal' => 'classes/VrkBridgeJson.php',");
            }, 'classes/VrkBridgeRefusal.php: the module\'s loader does not find VrkBridgeRefusal there'],
            'vendor/autoload.php ending the request outside PrestaShop' => [function ($d) {
                self::edit("$d/vendor/autoload.php", "    return;\n", "    exit;\n");
            }, 'vendor/autoload.php: exit at line'],
            'vendor/autoload.php registering nothing' => [function ($d) {
                file_put_contents("$d/vendor/autoload.php", "<?php\nif (!defined('_PS_VERSION_')) {\n    return;\n}\n");
            }, 'vendor/autoload.php registers no class loader of the module'],
        ];
    }

    /** @dataProvider faults */
    public function testTheLintNamesEachFault(callable $plant, $expected)
    {
        static $n = 0;
        $dir = self::$tmp . '/m' . (++$n);
        exec('cp -r ' . escapeshellarg(VRKBRIDGE_ROOT) . ' ' . escapeshellarg($dir));
        $plant($dir);
        list($rc, $out) = self::lint($dir);
        if ($expected === null) {
            $this->assertSame([0, ''], [$rc, $out]);
        } else {
            $this->assertSame(1, $rc, $out);
            $this->assertStringContainsString($expected, $out);
            $this->assertStringStartsWith('lint: ', $out);
        }
    }

    public function testTheBuiltArchiveIsClean()
    {
        $out = self::$tmp . '/built';
        exec('bash ' . escapeshellarg(dirname(VRKBRIDGE_ROOT) . '/build-zip.sh') . ' ' . escapeshellarg($out) . ' 2>&1', $lines, $rc);
        $this->assertSame(0, $rc, implode("\n", $lines));
        $zip = new ZipArchive();
        $this->assertTrue($zip->open("$out/vrkbridge.zip") === true);
        $zip->extractTo("$out/unpacked");
        $zip->close();
        $this->assertSame([0, ''], self::lint("$out/unpacked/vrkbridge"));
    }

    public function testTheBuildRefusesAFaultyModule()
    {
        $dir = self::$tmp . '/refused';
        exec('cp -r ' . escapeshellarg(dirname(VRKBRIDGE_ROOT)) . ' ' . escapeshellarg($dir));
        copy("$dir/vrkbridge/index.php", "$dir/vrkbridge/src/ApiPlatform/Resources/index.php");
        exec('bash ' . escapeshellarg("$dir/build-zip.sh") . ' ' . escapeshellarg("$dir/out") . ' 2>&1', $lines, $rc);
        $this->assertSame(1, $rc, implode("\n", $lines));
        $this->assertStringContainsString('lint: src/ApiPlatform/Resources/index.php', implode("\n", $lines));
        $this->assertFileDoesNotExist("$dir/out/vrkbridge.zip");
        $this->assertSame([], glob("$dir/out/*.part"));
    }

    /**
     * The Admin API kernel has PrestaShop's classes and the module's vendor/autoload.php, never
     * vrkbridge.php: a route's answer, through the module's classes, with only that (Symfony's
     * and API Platform's few names used replaced by small stand-ins).
     */
    public function testTheAdminApiAnswersThroughTheModulesOwnLoader()
    {
        $script = <<<'PHP'
namespace ApiPlatform\Metadata { class Operation { public $extra; public function getExtraProperties() { return $this->extra; } } }
namespace Symfony\Component\HttpFoundation {
    class Bag { public $v; public function __construct($v) { $this->v = $v; } public function all() { return $this->v; } }
    class Request { public $query; public function __construct($q) { $this->query = new Bag($q); }
        public function getMethod() { return 'GET'; } public function getContent() { return ''; } }
    class Response { public $body; public $status; public function __construct($b, $s, $h) { $this->body = $b; $this->status = $s; } }
}
namespace {
    define('_PS_VERSION_', '9.0.0');
    interface WebserviceSpecificManagementInterface {}
    require $argv[1] . '/vendor/autoload.php';
    $loaded = class_exists('VrkBridgeShop', false);
    $op = new ApiPlatform\Metadata\Operation();
    $op->extra = ['vrkRoute' => 'products'];
    $r = PrestaShop\Module\Vrkbridge\ApiPlatform\VrkResponse::of($op, new Symfony\Component\HttpFoundation\Request(['afterId' => 'x']));
    echo json_encode([$loaded, $r->status, json_decode($r->body, true)]);
}
PHP;
        $file = self::$tmp . '/answer.php';
        file_put_contents($file, "<?php\n" . $script);
        exec(escapeshellarg(PHP_BINARY) . ' ' . escapeshellarg($file) . ' ' . escapeshellarg(VRKBRIDGE_ROOT) . ' 2>&1', $lines, $rc);
        $this->assertSame(0, $rc, implode("\n", $lines));
        $detail = 'paramètre after_id invalide : x';
        $this->assertSame([false, 400, ['detail' => $detail, 'message' => $detail]], json_decode(implode("\n", $lines), true));
    }

    /** 1.4's guards, left by a zip unpacked over its folder, are gone once a kernel includes vendor/autoload.php. */
    public function testAnUpgradeOverAnOlderFolderLosesItsGuards()
    {
        $dir = self::$tmp . '/over';
        exec('cp -r ' . escapeshellarg(VRKBRIDGE_ROOT) . ' ' . escapeshellarg($dir));
        foreach (VrkBridgeAutoload::STALE_GUARDS as $rel) {
            copy("$dir/index.php", "$dir/$rel");
        }
        list($rc, $out) = self::lint($dir);
        $this->assertSame(1, $rc, $out);
        exec(escapeshellarg(PHP_BINARY) . ' -r ' . escapeshellarg('define("_PS_VERSION_", "9.0.0"); require $argv[1];') . ' '
            . escapeshellarg("$dir/vendor/autoload.php") . ' 2>&1', $lines, $rc);
        $this->assertSame([0, []], [$rc, $lines]);
        $this->assertSame([0, ''], self::lint($dir));
        $this->assertFileExists("$dir/index.php");
        $this->assertFileExists("$dir/classes/index.php");
    }

    public static function installs()
    {
        return [
            'PrestaShop 9 on PHP 8.2' => ['9.0.0', '8.2.10', []],
            'PrestaShop 8.2.1' => ['8.2.1', '8.1.0', []],
            'PrestaShop 1.6.1 on PHP 5.6' => ['1.6.1.0', '5.6.40', []],
            'PrestaShop 1.6.0' => ['1.6.0.14', '5.6.40', ['PrestaShop 1.6.0.14 non pris en charge (1.6.1 à 9)']],
            'PrestaShop 10' => ['10.0.0', '8.3.0', ['PrestaShop 10.0.0 non pris en charge (1.6.1 à 9)']],
            'PHP 5.5' => ['1.6.1.24', '5.5.38', ['PHP 5.5.38 trop ancien (5.6 au moins)']],
            'PrestaShop 9 on PHP 8.0' => ['9.0.0', '8.0.30', ['PHP 8.0.30 trop ancien pour l\'Admin API de PrestaShop 9 (8.1 au moins)']],
        ];
    }

    /** @dataProvider installs */
    public function testInstallNamesWhatItCannotServe($ps, $php, $problems)
    {
        require_once VRKBRIDGE_ROOT . '/classes/VrkBridgeAutoload.php';
        if (!class_exists('Vrkbridge', false)) {
            eval('class Vrkbridge { const FEED_HOOKS = []; }');
        }
        require_once VRKBRIDGE_ROOT . '/classes/VrkBridgeInstaller.php';
        if (!interface_exists('ApiPlatform\State\ProviderInterface')) {
            // the two names of API Platform the Admin API's classes load with
            eval('namespace ApiPlatform\State; interface ProviderInterface {} interface ProcessorInterface {}');
        }
        $this->assertSame($problems, VrkBridgeInstaller::problems($ps, $php));
    }
}
