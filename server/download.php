<?php
// Batch download script of the update server.
//
// The launcher posts the form field "files": the bzip2 compression of a list of
// items joined by '*', each item a file's path under the update tree followed by
// ".bz2" (backslashes or slashes as separators). The reply is the items' files back
// to back, in list order. For the first item that cannot be supplied the reply goes
// on with "Missing " and that item, and ends there; the launcher shows the item.
//
// The tree is the folder this script lies in, unless a router that includes it
// has defined ORVANE_TREE_ROOT. Requires PHP's bz2 extension.

const MAX_LIST_BYTES = 16 * 1024 * 1024;
const READ_BLOCK = 1024 * 1024;

// Warnings must never end up inside the binary reply.
ini_set('display_errors', '0');
@ini_set('zlib.output_compression', '0');
@set_time_limit(0);

function refuse(string $why): void
{
    http_response_code(400);
    header('Content-Type: text/plain; charset=utf-8');
    echo 'Bad request: ', $why;
}

// Decodes the posted list, reading at most one byte past the limit, so that a small
// post that expands to gigabytes costs no more than the limit.
function decode_list(string $compressed): ?string
{
    if (!function_exists('bzopen'))
        return null;
    $source = 'compress.bzip2://data://application/octet-stream;base64,' . base64_encode($compressed);
    $stream = @fopen($source, 'rb');
    if ($stream === false)
        return null;
    $list = '';
    while (!feof($stream) && strlen($list) <= MAX_LIST_BYTES) {
        $block = @fread($stream, min(READ_BLOCK, MAX_LIST_BYTES + 1 - strlen($list)));
        if ($block === false) {
            fclose($stream);
            return null;
        }
        if ($block === '')
            break;
        $list .= $block;
    }
    fclose($stream);
    return $list;
}

// The file an item names, or null when the item must not or cannot be served:
// only ".bz2" files strictly inside the tree, reached without "." or ".." steps.
function resolve_item(string $root, string $item): ?string
{
    $relative = str_replace('\\', '/', $item);
    if ($relative === '' || str_contains($relative, "\0") || $relative[0] === '/')
        return null;
    if (preg_match('/^[A-Za-z]:/', $relative) === 1)
        return null;
    if (!str_ends_with($relative, '.bz2'))
        return null;
    foreach (explode('/', $relative) as $part) {
        if ($part === '' || $part === '.' || $part === '..')
            return null;
    }
    $file = realpath($root . '/' . $relative);
    if ($file === false || !str_starts_with($file, $root . '/') || !is_file($file))
        return null;
    return $file;
}

function send_file(string $file): bool
{
    $handle = @fopen($file, 'rb');
    if ($handle === false)
        return false;
    fpassthru($handle);
    fclose($handle);
    return true;
}

function serve_batch(string $root, string $list): void
{
    header('Content-Type: application/octet-stream');
    while (ob_get_level() > 0)
        ob_end_flush();

    // Walks the list in place: a list of 16 MiB of separators must not become an
    // array of millions of strings.
    $start = 0;
    $length = strlen($list);
    while ($start <= $length) {
        $end = strpos($list, '*', $start);
        if ($end === false)
            $end = $length;
        $item = substr($list, $start, $end - $start);
        $file = resolve_item($root, $item);
        if ($file === null || !send_file($file)) {
            // One write: the launcher reads the answer as the one chunk it arrives in.
            echo 'Missing ' . $item;
            return;
        }
        $start = $end + 1;
    }
}

function tree_root(): ?string
{
    $root = realpath(defined('ORVANE_TREE_ROOT') ? ORVANE_TREE_ROOT : __DIR__);
    return $root === false ? null : rtrim($root, '/');
}

$root = tree_root();
$posted = $_POST['files'] ?? null;
if ($root === null) {
    http_response_code(500);
    header('Content-Type: text/plain; charset=utf-8');
    echo 'Server error: update tree not found';
} elseif (!is_string($posted)) {
    refuse('no file list');
} else {
    $list = decode_list($posted);
    if ($list === null)
        refuse('file list is not bzip2 data');
    elseif (strlen($list) > MAX_LIST_BYTES)
        refuse('file list too long');
    else
        serve_batch($root, $list);
}
