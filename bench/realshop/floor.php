<?php
/**
 * The floor of the real-shop bench: the same columns as the companion module's pages, read
 * with PDO and encoded with json_encode, without PrestaShop's bootstrap (no Webservice
 * dispatcher, no key check, no module), behind the same Apache and php-fpm. run.sh copies it
 * into the shop's root as kvr-bench-floor.php; bench.py calls it.
 *
 *   GET  ?r=products&after_id=A&before=B&limit=L   the module's vrk_products page
 *   GET  ?r=orders&after_id=A&before=B&limit=L     the module's vrk_orders page (days=0)
 *   GET  ?r=customers&after_id=A&before=B&limit=L  the module's vrk_customers page
 *   POST ?r=price   {"rows": [{"id", "price"}]}      the price writes, one transaction
 *   POST ?r=stock   {"rows": [{"id", "quantity"}]}   the stock writes, one transaction
 *
 * Only the bench's own shop on 127.0.0.1 holds it: it answers nothing to another address.
 */
if (!in_array(isset($_SERVER['REMOTE_ADDR']) ? $_SERVER['REMOTE_ADDR'] : '', ['127.0.0.1', '::1'], true)) {
    http_response_code(403);
    exit;
}
$config = require __DIR__ . '/app/config/parameters.php';
$c = $config['parameters'];
$dsn = 'mysql:host=' . $c['database_host'] . ($c['database_port'] ? ';port=' . $c['database_port'] : '')
    . ';dbname=' . $c['database_name'] . ';charset=utf8mb4';
$db = new PDO($dsn, $c['database_user'], $c['database_password'], [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
$p = $c['database_prefix'];
$r = isset($_GET['r']) ? $_GET['r'] : '';
$after = isset($_GET['after_id']) ? (int) $_GET['after_id'] : 0;
$before = isset($_GET['before']) ? (int) $_GET['before'] : 0;
$limit = max(1, min(10000, isset($_GET['limit']) ? (int) $_GET['limit'] : 2000));
$range = ' > ' . $after . ($before > 0 ? ' AND %s < ' . $before : '');
header('Content-Type: application/json;charset=utf-8');

function floor_page(array $items, $limit)
{
    $more = count($items) > $limit;
    if ($more) {
        array_pop($items);
    }
    $last = $items ? end($items) : null;

    return ['items' => $items, 'nextAfterId' => $last ? $last['id'] : null, 'hasMore' => $more];
}

function floor_json($v)
{
    return json_encode($v, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE);
}

if ($r === 'products') {
    $rates = [];
    foreach ($db->query('SELECT tr.id_tax_rules_group, t.rate FROM ' . $p . 'tax_rule tr
        JOIN ' . $p . 'tax t ON t.id_tax = tr.id_tax WHERE tr.id_country = 8 AND tr.id_state = 0') as $t) {
        $rates[(int) $t['id_tax_rules_group']] = $t['rate'];
    }
    $rows = $db->query('SELECT ps.id_product, p.reference, pl.name, ps.id_category_default, cl.name AS category, ps.price,
            ps.wholesale_price, ps.id_tax_rules_group, IFNULL(sa.quantity, 0) AS quantity, p.ean13, p.weight,
            ps.active, ps.date_upd, IFNULL(ims.id_image, 0) AS cover
        FROM ' . $p . 'product_shop ps
        INNER JOIN ' . $p . 'product p ON p.id_product = ps.id_product
        LEFT JOIN ' . $p . 'product_lang pl ON pl.id_product = ps.id_product AND pl.id_shop = ps.id_shop AND pl.id_lang = 1
        LEFT JOIN ' . $p . 'category_lang cl ON cl.id_category = ps.id_category_default AND cl.id_shop = ps.id_shop AND cl.id_lang = 1
        LEFT JOIN ' . $p . 'stock_available sa ON sa.id_product = ps.id_product AND sa.id_product_attribute = 0 AND sa.id_shop = 1 AND sa.id_shop_group = 0
        LEFT JOIN ' . $p . 'image_shop ims ON ims.id_product = ps.id_product AND ims.id_shop = ps.id_shop AND ims.cover = 1
        WHERE ps.id_shop = 1 AND ps.id_product' . sprintf($range, 'ps.id_product') . '
        ORDER BY ps.id_product LIMIT ' . ($limit + 1))->fetchAll(PDO::FETCH_ASSOC);
    $items = [];
    foreach ($rows as $row) {
        $items[(int) $row['id_product']] = [
            'id' => (int) $row['id_product'], 'reference' => $row['reference'], 'name' => $row['name'],
            'categoryId' => (int) $row['id_category_default'], 'category' => $row['category'],
            'price' => $row['price'], 'wholesalePrice' => $row['wholesale_price'],
            'taxRate' => isset($rates[(int) $row['id_tax_rules_group']]) ? $rates[(int) $row['id_tax_rules_group']] : '0.000',
            'quantity' => (int) $row['quantity'], 'ean13' => $row['ean13'], 'weight' => $row['weight'],
            'active' => (bool) $row['active'], 'dateUpd' => $row['date_upd'], 'imageId' => (int) $row['cover'],
            'categoryIds' => [],
        ];
    }
    if ($items) {
        foreach ($db->query('SELECT id_product, id_category FROM ' . $p . 'category_product WHERE id_product IN ('
            . implode(',', array_keys($items)) . ') ORDER BY id_product, id_category', PDO::FETCH_NUM) as $cp) {
            $items[(int) $cp[0]]['categoryIds'][] = (int) $cp[1];
        }
    }
    echo floor_json(floor_page(array_values($items), $limit));
} elseif ($r === 'orders') {
    $rows = $db->query('SELECT o.id_order, o.reference, o.id_customer, o.date_add, o.current_state, o.total_paid_tax_incl,
            o.payment, o.id_carrier, c.firstname, c.lastname, c.email, IFNULL(cl.name, \'\') AS country,
            IFNULL(oc.tracking_number, \'\') AS tracking_number,
            (SELECT IFNULL(SUM(od.product_quantity), 0) FROM ' . $p . 'order_detail od WHERE od.id_order = o.id_order) AS items,
            o.invoice_number, o.delivery_number
        FROM ' . $p . 'orders o
        LEFT JOIN ' . $p . 'customer c ON c.id_customer = o.id_customer
        LEFT JOIN ' . $p . 'address a ON a.id_address = o.id_address_delivery
        LEFT JOIN ' . $p . 'country_lang cl ON cl.id_country = a.id_country AND cl.id_lang = 1
        LEFT JOIN ' . $p . 'order_carrier oc ON oc.id_order_carrier = (SELECT MAX(oc2.id_order_carrier)
            FROM ' . $p . 'order_carrier oc2 WHERE oc2.id_order = o.id_order)
        WHERE o.id_shop = 1 AND o.id_order' . sprintf($range, 'o.id_order') . '
        ORDER BY o.id_order LIMIT ' . ($limit + 1))->fetchAll(PDO::FETCH_ASSOC);
    $items = [];
    foreach ($rows as $row) {
        $items[] = [
            'id' => (int) $row['id_order'], 'reference' => $row['reference'], 'customerId' => (int) $row['id_customer'],
            'date' => $row['date_add'], 'stateId' => (int) $row['current_state'], 'totalPaid' => $row['total_paid_tax_incl'],
            'payment' => $row['payment'], 'carrierId' => (int) $row['id_carrier'], 'firstname' => $row['firstname'],
            'lastname' => $row['lastname'], 'email' => $row['email'], 'country' => $row['country'],
            'tracking' => (string) $row['tracking_number'], 'items' => (int) $row['items'],
            'hasInvoice' => (int) $row['invoice_number'] > 0, 'hasDelivery' => (int) $row['delivery_number'] > 0,
            'lockedBy' => null,
        ];
    }
    $page = floor_page($items, $limit);
    $closed = $db->query('SELECT value FROM ' . $p . 'configuration WHERE name IN (\'PS_OS_DELIVERED\', \'PS_OS_CANCELED\',
        \'PS_OS_REFUND\')')->fetchAll(PDO::FETCH_COLUMN);
    $page['states'] = [];
    foreach ($db->query('SELECT s.id_order_state, sl.name, s.color, s.paid, s.shipped, s.delivery, s.send_email
        FROM ' . $p . 'order_state s LEFT JOIN ' . $p . 'order_state_lang sl ON sl.id_order_state = s.id_order_state
        AND sl.id_lang = 1 WHERE s.deleted = 0 ORDER BY s.id_order_state') as $st) {
        $page['states'][] = ['id' => (int) $st['id_order_state'], 'name' => $st['name'], 'color' => $st['color'],
            'paid' => (bool) $st['paid'], 'shipped' => (bool) $st['shipped'], 'delivery' => (bool) $st['delivery'],
            'sendEmail' => (bool) $st['send_email'], 'closed' => in_array($st['id_order_state'], $closed)];
    }
    $page['carriers'] = [];
    foreach ($db->query('SELECT id_carrier, name FROM ' . $p . 'carrier WHERE deleted = 0 ORDER BY id_carrier') as $ca) {
        $page['carriers'][] = ['id' => (int) $ca['id_carrier'], 'name' => $ca['name']];
    }
    echo floor_json($page);
} elseif ($r === 'customers') {
    $rows = $db->query('SELECT c.id_customer, c.firstname, c.lastname, c.email, c.company, c.active, c.is_guest, c.newsletter,
            c.id_default_group, c.date_add
        FROM ' . $p . 'customer c
        WHERE c.deleted = 0 AND c.id_shop = 1 AND c.id_customer' . sprintf($range, 'c.id_customer') . '
        ORDER BY c.id_customer LIMIT ' . ($limit + 1))->fetchAll(PDO::FETCH_ASSOC);
    $groups = [];
    $stats = [];
    if ($rows) {
        $in = implode(',', array_map(function ($r) { return (int) $r['id_customer']; }, $rows));
        foreach ($db->query('SELECT id_customer, id_group FROM ' . $p . 'customer_group WHERE id_customer IN (' . $in . ')
            ORDER BY id_customer, id_group', PDO::FETCH_NUM) as $g) {
            $groups[(int) $g[0]][] = (int) $g[1];
        }
        foreach ($db->query('SELECT o.id_customer, COUNT(*) n, SUM(o.total_paid_real / o.conversion_rate) spent,
            MAX(o.date_add) last FROM ' . $p . 'orders o WHERE o.id_customer IN (' . $in . ') AND o.valid = 1
            AND o.id_shop = 1 GROUP BY o.id_customer', PDO::FETCH_ASSOC) as $st) {
            $stats[(int) $st['id_customer']] = $st;
        }
    }
    $items = [];
    foreach ($rows as $row) {
        $id = (int) $row['id_customer'];
        $st = isset($stats[$id]) ? $stats[$id] : ['n' => 0, 'spent' => 0, 'last' => ''];
        $items[] = [
            'id' => $id, 'firstname' => $row['firstname'], 'lastname' => $row['lastname'], 'email' => $row['email'],
            'company' => $row['company'], 'active' => (bool) $row['active'], 'guest' => (bool) $row['is_guest'],
            'newsletter' => (bool) $row['newsletter'], 'defaultGroupId' => (int) $row['id_default_group'],
            'groupIds' => isset($groups[$id]) ? $groups[$id] : [], 'orders' => (int) $st['n'],
            'spent' => sprintf('%.6F', (float) $st['spent']), 'lastOrder' => (string) $st['last'], 'since' => $row['date_add'],
        ];
    }
    $page = floor_page($items, $limit);
    $page['groups'] = [];
    foreach ($db->query('SELECT g.id_group, gl.name FROM ' . $p . 'group g INNER JOIN ' . $p . 'group_shop gs
        ON gs.id_group = g.id_group AND gs.id_shop = 1 LEFT JOIN ' . $p . 'group_lang gl ON gl.id_group = g.id_group
        AND gl.id_lang = 1 ORDER BY g.id_group') as $g) {
        $page['groups'][] = ['id' => (int) $g['id_group'], 'name' => $g['name']];
    }
    echo floor_json($page);
} elseif ($r === 'price' || $r === 'stock') {
    $body = json_decode((string) file_get_contents('php://input'), true);
    $rows = isset($body['rows']) && is_array($body['rows']) ? $body['rows'] : [];
    $db->beginTransaction();
    if ($r === 'price') {
        $a = $db->prepare('UPDATE ' . $p . 'product SET price = ?, date_upd = NOW() WHERE id_product = ?');
        $b = $db->prepare('UPDATE ' . $p . 'product_shop SET price = ?, date_upd = NOW() WHERE id_product = ? AND id_shop = 1');
        foreach ($rows as $row) {
            $a->execute([(string) $row['price'], (int) $row['id']]);
            $b->execute([(string) $row['price'], (int) $row['id']]);
        }
    } else {
        $a = $db->prepare('UPDATE ' . $p . 'stock_available SET quantity = ?, physical_quantity = ? + reserved_quantity
            WHERE id_product = ? AND id_product_attribute = 0 AND id_shop = 1 AND id_shop_group = 0');
        foreach ($rows as $row) {
            $a->execute([(int) $row['quantity'], (int) $row['quantity'], (int) $row['id']]);
        }
    }
    $db->commit();
    echo floor_json(['written' => count($rows)]);
} else {
    http_response_code(400);
    echo floor_json(['error' => 'r: products, orders, customers, price or stock']);
}
