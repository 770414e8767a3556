<?php
use PHPUnit\Framework\TestCase;

/**
 * The module runs on PrestaShop 1.5 to 9, so on PHP 5.6: every file but the Admin API's (src/,
 * loaded by PrestaShop 9 only) holds none of the syntax PHP 7 and later added, checked with
 * nikic/php-parser where it is installed (Debian's php-nikic-php-parser, beside phpunit): its
 * PHP 5 grammar (isset on a constant's element, `list` as a name…), then the newer constructs
 * its grammars both accept, node by node.
 */
final class Php5GrammarTest extends TestCase
{
    private static function newer(PhpParser\Node $n)
    {
        $kinds = [
            'PhpParser\Node\Expr\BinaryOp\Coalesce' => '??',
            'PhpParser\Node\Expr\AssignOp\Coalesce' => '??=',
            'PhpParser\Node\Expr\BinaryOp\Spaceship' => '<=>',
            'PhpParser\Node\Expr\ArrowFunction' => 'fn',
            'PhpParser\Node\Expr\NullsafeMethodCall' => '?->',
            'PhpParser\Node\Expr\NullsafePropertyFetch' => '?->',
            'PhpParser\Node\Expr\Match_' => 'match',
            'PhpParser\Node\Expr\YieldFrom' => 'yield from',
            'PhpParser\Node\Expr\Throw_' => 'throw as an expression',
            'PhpParser\Node\NullableType' => 'nullable type',
            'PhpParser\Node\UnionType' => 'union type',
            'PhpParser\Node\Stmt\GroupUse' => 'grouped use',
            'PhpParser\Node\AttributeGroup' => 'attribute',
        ];
        foreach ($kinds as $class => $what) {
            if ($n instanceof $class) {
                return $what;
            }
        }
        if ($n instanceof PhpParser\Node\FunctionLike && $n->getReturnType() !== null) {
            return 'return type';
        }
        if ($n instanceof PhpParser\Node\Param && $n->type instanceof PhpParser\Node\Identifier
            && !in_array(strtolower($n->type->name), ['array', 'callable', 'self'], true)) {
            return 'scalar type declaration';
        }
        if ($n instanceof PhpParser\Node\Param && $n->type instanceof PhpParser\Node\Name
            && in_array(strtolower($n->type->toString()), ['int', 'float', 'string', 'bool', 'iterable', 'object', 'mixed'], true)) {
            return 'scalar type declaration';
        }
        if ($n instanceof PhpParser\Node\Stmt\Property && isset($n->type) && $n->type !== null) {
            return 'typed property';
        }
        if ($n instanceof PhpParser\Node\Stmt\ClassConst && $n->flags !== 0) {
            return 'constant visibility';
        }
        if ($n instanceof PhpParser\Node\Stmt\Class_ && $n->name === null) {
            return 'anonymous class';
        }
        if ($n instanceof PhpParser\Node\Stmt\Catch_ && count($n->types) > 1) {
            return 'catch of several types';
        }
        if ($n instanceof PhpParser\Node\Expr\Assign && $n->var instanceof PhpParser\Node\Expr\Array_) {
            return 'short list()';
        }
        if ($n instanceof PhpParser\Node\Expr\List_ && $n->items && $n->items[0] !== null && $n->items[0]->key !== null) {
            return 'list() with keys';
        }

        return null;
    }

    public function testEveryFileOutsideTheAdminApiKeepsToPhp5()
    {
        if (!@include_once 'PhpParser/autoload.php') {
            $this->markTestSkipped('nikic/php-parser absent');
        }
        if (!defined('PhpParser\ParserFactory::ONLY_PHP5')) {
            $this->markTestSkipped('this nikic/php-parser holds no PHP 5 grammar');
        }
        $php5 = (new PhpParser\ParserFactory())->create(PhpParser\ParserFactory::ONLY_PHP5);
        $php7 = (new PhpParser\ParserFactory())->create(PhpParser\ParserFactory::ONLY_PHP7);
        $finder = new PhpParser\NodeFinder();
        $refused = [];
        $n = 0;
        $files = new RecursiveIteratorIterator(new RecursiveDirectoryIterator(VRKBRIDGE_ROOT, FilesystemIterator::SKIP_DOTS));
        foreach ($files as $f) {
            $rel = substr($f->getPathname(), strlen(VRKBRIDGE_ROOT) + 1);
            if (substr($rel, -4) !== '.php' || strpos($rel, 'src/') === 0 || strpos($rel, 'vendor/') === 0) {
                continue;
            }
            ++$n;
            $code = file_get_contents($f->getPathname());
            try {
                $php5->parse($code);
                foreach ($finder->find($php7->parse($code), function ($node) { return self::newer($node) !== null; }) as $node) {
                    $refused[] = $rel . ':' . $node->getStartLine() . ': ' . self::newer($node);
                }
            } catch (PhpParser\Error $e) {
                $refused[] = $rel . ': ' . $e->getMessage();
            }
        }
        $this->assertGreaterThan(40, $n);
        $this->assertSame([], $refused);
    }
}
