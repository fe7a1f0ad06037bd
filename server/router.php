<?php
// Router for PHP's built-in web server, serving an update tree:
//
//   php -S 127.0.0.1:8080 -t TREE server/router.php
//
// /download.php runs the batch script of this folder with TREE as its tree, so the
// tree needs no copy of it. Any other existing file under TREE is served as it is
// (the built-in server then sends it with its Content-Length); everything else is
// answered 404. PHP files in the tree are never run nor shown.

function not_found(): bool
{
    http_response_code(404);
    header('Content-Type: text/plain; charset=utf-8');
    echo 'Not found';
    return true;
}

function route(): bool
{
    $root = realpath($_SERVER['DOCUMENT_ROOT']);
    $path = parse_url($_SERVER['REQUEST_URI'] ?? '/', PHP_URL_PATH);
    if ($root === false || !is_string($path))
        return not_found();
    $path = rawurldecode($path);

    if ($path === '/download.php') {
        define('ORVANE_TREE_ROOT', $root);
        require __DIR__ . '/download.php';
        return true;
    }

    if (str_contains($path, "\0") || preg_match('/\.php$/i', $path) === 1)
        return not_found();
    $file = realpath($root . $path);
    if ($file === false || !str_starts_with($file, rtrim($root, '/') . '/') || !is_file($file))
        return not_found();
    return false;
}

return route();
