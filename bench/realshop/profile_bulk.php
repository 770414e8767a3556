<?php
/**
 * Where a 500-row bulk write of the companion module spends its time: the module's own
 * steps (VrkBulkRunner::run's, called one by one as it calls them) under a plain timer, with
 * the number of SQL statements each sends. Run on the bench's shop, as the web server's user:
 *
 *   runuser -u www-data -- php bench/realshop/profile_bulk.php WWW price|stock [ROWS] [--json]
 *
 * --json prints the steps grouped as bench.py shows them beside the bulk rows: the batch's
 * SQL (lock, rows, change feed, commit), the caches cleared after it, the objects built for
 * the hooks, the listening modules' own time, and the written rows read back.
 * It writes what the bench writes (the same 500 products, a cent or a unit more each time).
 */
if ($argc < 3 || !in_array($argv[2], ['price', 'stock'], true)) {
    fwrite(STDERR, "usage: profile_bulk.php WWW price|stock [ROWS]\n");
    exit(2);
}
$www = rtrim($argv[1], '/');
$kind = $argv[2];
$json = in_array('--json', $argv, true);
$rest = array_values(array_diff(array_slice($argv, 3), ['--json']));
$count = $rest ? (int) $rest[0] : 500;
require $www . '/config/config.inc.php';
require_once $www . '/modules/vrkbridge/vrkbridge.php';
// every class of the module (the folders' index.php guards excepted: they end the script)
$ws = $www . '/modules/vrkbridge/classes/webservice/';
foreach (array_merge(glob($www . '/modules/vrkbridge/classes/*.php'), [$ws . 'WebserviceSpecificManagementVrkResource.php'],
    glob($ws . '*.php')) as $f) {
    if (basename($f) !== 'index.php') {
        require_once $f;
    }
}
require_once $www . '/modules/vrkbridge/classes/bulk/VrkBulkRunner.php';

$db = Db::getInstance();
$type = $kind === 'stock' ? "p.product_type <> 'combinations'" : '1';
$all = array_map('intval', array_column($db->executeS('SELECT id_product FROM ' . _DB_PREFIX_ . 'product p
    WHERE id_product > 1000 AND ' . $type . ' ORDER BY id_product'), 'id_product'));
$ids = array_slice(array_values(array_filter($all, function ($i) use ($all, $count) {
    static $n = 0;

    return $n++ % max(1, intdiv(count($all), $count)) === 0;
})), 0, $count);
// The request from the values stored now (each write moves them a cent or a unit).
$build = function () use ($db, $kind, $ids) {
    $rows = [];
    if ($kind === 'price') {
        $cur = array_column($db->executeS('SELECT id_product, price FROM ' . _DB_PREFIX_ . 'product_shop WHERE id_shop = 1
            AND id_product IN (' . implode(',', $ids) . ')'), 'price', 'id_product');
        foreach ($ids as $i) {
            $rows[] = ['id' => $i, 'set' => ['price' => sprintf('%.6f', $cur[$i] + 0.01)], 'expect' => ['price' => $cur[$i]]];
        }
    } else {
        $cur = array_column($db->executeS('SELECT id_product, quantity FROM ' . _DB_PREFIX_ . 'stock_available
            WHERE id_product_attribute = 0 AND id_shop = 1 AND id_product IN (' . implode(',', $ids) . ')'), 'quantity', 'id_product');
        foreach ($ids as $i) {
            $rows[] = ['id' => $i, 'set' => ['quantity' => (int) $cur[$i] + 1], 'expect' => ['quantity' => (int) $cur[$i]]];
        }
    }

    return ['entity' => 'product', 'station' => 'profile', 'rows' => $rows];
};
// Once untimed, so the code PrestaShop and the listening modules run is compiled before the
// timed batch, as it is in a php-fpm worker that has served such writes.
VrkBulkRunner::run($build());
$req = $build();
$rows = $req['rows'];

$steps = [];
$questions = function () use ($db) {
    return (int) $db->getValue('SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = \'QUESTIONS\'', false);
};
$timed = function ($name, $fn) use (&$steps, $questions) {
    $q = $questions();
    $t = hrtime(true);
    $out = $fn();
    $steps[] = [$name, (hrtime(true) - $t) / 1e6, $questions() - $q - 1];

    return $out;
};
$start = hrtime(true);
$ctx = $timed('context', function () use ($req) {
    return new VrkBulkContext($req['station']);
});
$handler = new VrkBulkProducts($ctx);
$row = new ReflectionMethod('VrkBulkRunner', 'row');
$row->setAccessible(true);
$plain = new ReflectionMethod('VrkBulkRunner', 'plain');
$plain->setAccessible(true);
$db->execute('START TRANSACTION', false);
$timed('lock (SELECT … FOR UPDATE)', function () use ($handler, $ids) {
    $handler->lock($ids);
});
$results = $timed('rows (expect, writes)', function () use ($req, $row, $plain, $db, $handler) {
    $out = [];
    foreach ($req['rows'] as $r) {
        $p = $plain->invoke(null, $handler, $r);
        if (!$p) {
            $handler->flush();
        }
        $out[] = $row->invoke(null, $db, $handler, $r, $p);
    }

    return $out;
});
$timed('plain rows written together', function () use ($handler) {
    $handler->flush();
});
$timed('change feed', function () use ($ctx) {
    $ctx->flushChanges();
});
$timed('commit', function () use ($db) {
    $db->execute('COMMIT');
});
// afterCommit's two parts, taken apart: the work queued for after the commit (by its key's
// kind), then each hook for each module listening (as afterCommit calls them).
$queued = Closure::bind(function () {
    return [$this->after, $this->hooks];
}, $ctx, 'VrkBulkContext')->__invoke();
$byKind = [];
foreach ($queued[0] as $key => $fn) {
    $byKind[explode(':', $key)[0]][] = $fn;
}
foreach ($byKind as $k => $fns) {
    $timed(sprintf('after commit: %s (%d)', $k, count($fns)), function () use ($fns) {
        foreach ($fns as $fn) {
            $fn();
        }
    });
}
$self = (int) Module::getModuleIdByName('vrkbridge');
$byHook = [];
foreach ($queued[1] as $h) {
    $byHook[$h[0]][] = $h[1];
}
foreach ($byHook as $name => $argsList) {
    $list = Hook::getHookModuleExecList($name);
    $timed(sprintf('hook %s: arguments (%d)', $name, count($argsList)), function () use ($argsList, &$params) {
        $params = array_map(function ($a) {
            return $a();
        }, $argsList);
    });
    foreach (is_array($list) ? $list : [] as $m) {
        if ((int) $m['id_module'] === $self) {
            continue;
        }
        $timed(sprintf('hook %s: %s (%d)', $name, $m['module'], count($params)), function () use ($name, $params, $m) {
            foreach ($params as $p) {
                Hook::exec($name, $p, (int) $m['id_module']);
            }
        });
    }
}
$timed('written rows back', function () use ($ctx) {
    return $ctx->productRows();
});
$total = (hrtime(true) - $start) / 1e6;
$bad = array_filter($results, function ($r) {
    return $r['status'] !== 'ok';
});
if ($json) {
    $groups = ['total_ms' => $total, 'not_ok' => count($bad), 'peak_MB' => memory_get_peak_usage(true) / 1048576];
    foreach ($steps as $st) {
        if (strncmp($st[0], 'hook ', 5) === 0) {
            $g = strpos($st[0], ': arguments') !== false ? 'hook_objects' : 'listeners';
        } elseif (strncmp($st[0], 'after commit', 12) === 0) {
            $g = 'caches';
        } elseif ($st[0] === 'written rows back') {
            $g = 'rows_back';
        } else {
            $g = 'batch_sql';
        }
        $groups[$g . '_ms'] = (isset($groups[$g . '_ms']) ? $groups[$g . '_ms'] : 0) + $st[1];
        $groups[$g . '_statements'] = (isset($groups[$g . '_statements']) ? $groups[$g . '_statements'] : 0) + $st[2];
    }
    $groups['steps'] = $steps;
    echo json_encode($groups), "\n";
    exit;
}
printf("%s, %d rows (%d not ok), %.1f ms in all, PHP peak %.1f MB\n", $kind, count($rows), count($bad), $total,
    memory_get_peak_usage(true) / 1048576);
foreach ($steps as $s) {
    printf("  %-52s %8.1f ms  %5d SQL statements\n", $s[0], $s[1], $s[2]);
}
