<?php
use PHPUnit\Framework\TestCase;

/** The resource list, its classes and the module's one version. */
final class ResourcesTest extends TestCase
{
    public function testEveryReadHasItsClassNamedAsTheWebserviceLooksItUp()
    {
        $this->assertSame('WebserviceSpecificManagementVrkOrderLines', VrkBridgeResources::className('vrk_order_lines'));
        foreach (VrkBridgeResources::RESOURCES as $resource => $declared) {
            if ($declared[0] !== 'GET') {
                continue;
            }
            $class = VrkBridgeResources::className($resource);
            $this->assertTrue(class_exists($class, false), $resource . ': ' . $class);
            $this->assertTrue(is_subclass_of($class, 'WebserviceSpecificManagementVrkResource'), $class);
        }
    }

    public function testTheKeyPageListsEachResourceWithItsMethodOnly()
    {
        $list = VrkBridgeResources::webserviceResources();
        $this->assertArrayHasKey('vrk_meta', $list);
        $this->assertTrue($list['vrk_meta']['specific_management']);
        $this->assertSame(['PUT', 'POST', 'PATCH', 'DELETE'], $list['vrk_meta']['forbidden_method']);
        if (isset($list['vrk_bulk'])) {
            $this->assertSame(['GET', 'PUT', 'PATCH', 'DELETE', 'HEAD'], $list['vrk_bulk']['forbidden_method']);
        }
        foreach (array_keys($list) as $resource) {
            $this->assertArrayHasKey($resource, VrkBridgeResources::RESOURCES);
        }
    }

    public function testAWrongMethodOrQueryAnswersInTheProgramsShape()
    {
        $r = new WebserviceSpecificManagementVrkChanges();
        $this->assertSame([200, '{"error":"paramètre cursor invalide : x"}'], $r->serve('GET', ['cursor' => 'x'], ''));
        $this->assertSame([200, '{"error":"limit hors limites (1 à 10000) : 0"}'], $r->serve('GET', ['limit' => '0'], ''));
    }

    public function testTheArchiveCarriesTheVersionOfTheCode()
    {
        $out = sys_get_temp_dir() . '/vrkbridge-zip-' . getmypid();
        exec('bash ' . escapeshellarg(dirname(VRKBRIDGE_ROOT) . '/build-zip.sh') . ' ' . escapeshellarg($out) . ' 2>&1', $lines, $rc);
        $this->assertSame(0, $rc, implode("\n", $lines));
        $this->assertSame(VrkBridgeVersion::MODULE . "\n", file_get_contents($out . '/vrkbridge.version'));
        $zip = new ZipArchive();
        $this->assertTrue($zip->open($out . '/vrkbridge.zip') === true);
        $this->assertStringContainsString('<version><![CDATA[' . VrkBridgeVersion::MODULE . ']]></version>',
            $zip->getFromName('vrkbridge/config.xml'));
        $this->assertNotFalse($zip->getFromName('vrkbridge/vrkbridge.php'));
        // every folder holds its index.php guard but those PrestaShop's kernels load (src/, config/),
        // where a guard's exit would end the shop's own requests
        for ($i = 0; $i < $zip->numFiles; ++$i) {
            $name = $zip->getNameIndex($i);
            if (substr($name, -1) !== '/') {
                continue;
            }
            $loaded = preg_match('#^vrkbridge/(src|config)/#', $name) === 1;
            $this->assertSame(!$loaded, $zip->getFromName($name . 'index.php') !== false, $name);
        }
        $zip->close();
        array_map('unlink', glob($out . '/*'));
        rmdir($out);
    }

    public function testEveryTableMadeAtInstallIsDroppedAtUninstall()
    {
        $files = glob(VRKBRIDGE_ROOT . '/sql/install-*.sql');
        $this->assertNotEmpty($files);
        foreach ($files as $install) {
            $uninstall = str_replace('/install-', '/uninstall-', $install);
            $this->assertFileExists($uninstall);
            preg_match_all('/CREATE TABLE IF NOT EXISTS `(PREFIX_\w+)`/', file_get_contents($install), $made);
            $this->assertNotEmpty($made[1], $install);
            foreach ($made[1] as $table) {
                $this->assertStringContainsString('DROP TABLE IF EXISTS `' . $table . '`', file_get_contents($uninstall), $table);
            }
        }
    }

    public function testEveryFileParses()
    {
        $it = new RecursiveIteratorIterator(new RecursiveDirectoryIterator(VRKBRIDGE_ROOT));
        foreach ($it as $f) {
            if ($f->isFile() && substr($f->getFilename(), -4) === '.php') {
                exec('php -l ' . escapeshellarg($f->getPathname()) . ' 2>&1', $out, $rc);
                $this->assertSame(0, $rc, $f->getPathname());
            }
        }
    }
}
