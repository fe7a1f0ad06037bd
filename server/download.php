<?php
// Batch download script of the update server.
//
// The launcher posts the form field "files": the bzip2 compression of a list of
// items joined by '*', each item a file's path under the update tree followed by
// ".bz2" (backslashes or slashes as separators). The reply is the items' files back
// to back, in list order. For the first item that cannot be supplied the reply goes
// on with "Missing " and that item, and ends there; the launcher shows the item.
//
// A request costs the server at most what these bounds allow; the client's batches
// never reach them (it closes a batch at 2,000 items, 512 KiB of list text, or just
// over 18 MiB of copies plus at most one more copy of at most 9 MiB):
//   MAX_LIST_BYTES   the decoded list; it is never decoded further;
//   MAX_ITEMS        items in one list;
//   MAX_REPLY_BYTES  the whole reply (the files' sizes and a "Missing" line),
//                    summed before anything is sent.
// A list over a bound, or one that names an item twice, is refused with HTTP 400
// and a one-line "Bad request: <reason>" text, as is a list that is not bzip2.
//
// The tree is the folder this script lies in, unless a router that includes it
// has defined ORVANE_TREE_ROOT. Requires PHP's bz2 extension.

const MAX_LIST_BYTES = 16 * 1024 * 1024;
const MAX_ITEMS = 10000;
const MAX_REPLY_BYTES = 64 * 1024 * 1024;
const READ_BLOCK = 1024 * 1024;
const MISSING = 'Missing ';
// A refusal names an item; one longer than this is cut.
const SHOWN_ITEM_BYTES = 200;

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

// The items of the list one by one, cut out in place: a list of 16 MiB of
// separators must not become an array of millions of strings.
function list_items(string $list): Generator
{
    $start = 0;
    $length = strlen($list);
    while ($start <= $length) {
        $end = strpos($list, '*', $start);
        if ($end === false)
            $end = $length;
        yield substr($list, $start, $end - $start);
        $start = $end + 1;
    }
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

// An item as a refusal shows it: on one line and not too long.
function shown_item(string $item): string
{
    $shown = addcslashes(substr($item, 0, SHOWN_ITEM_BYTES), "\0..\37\177");
    return strlen($item) > SHOWN_ITEM_BYTES ? $shown . '...' : $shown;
}

// What a checked list asks for: its items in list order, each with its file, up to
// and including the first item that cannot be supplied (its file null).
final class Batch
{
    /** @var array<int, array{string, ?string}> */
    public array $entries = [];
    public int $replyBytes = 0;
    private bool $ended = false;

    public function add(string $root, string $item): void
    {
        if ($this->ended)
            return;
        $file = resolve_item($root, $item);
        $size = $file === null ? false : @filesize($file);
        if ($size === false) {
            $this->entries[] = [$item, null];
            $this->replyBytes += strlen(MISSING) + strlen($item);
            $this->ended = true;
        } else {
            $this->entries[] = [$item, $file];
            $this->replyBytes += $size;
        }
    }
}

// Walks the whole list before anything is sent: the batch, or the reason it is refused.
// The same item written with '\' or '/' counts as named twice.
function plan_batch(string $root, string $list): Batch|string
{
    $batch = new Batch();
    $seen = [];
    foreach (list_items($list) as $item) {
        if (count($seen) === MAX_ITEMS)
            return 'more than ' . MAX_ITEMS . ' items';
        $key = str_replace('\\', '/', $item);
        if (isset($seen[$key]))
            return 'item listed twice: ' . shown_item($item);
        $seen[$key] = true;
        $batch->add($root, $item);
        if ($batch->replyBytes > MAX_REPLY_BYTES)
            return 'reply would exceed ' . (MAX_REPLY_BYTES >> 20) . ' MiB';
    }
    return $batch;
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

// A file that went away since the list was checked is answered as missing too.
function serve_batch(Batch $batch): void
{
    header('Content-Type: application/octet-stream');
    while (ob_get_level() > 0)
        ob_end_flush();

    foreach ($batch->entries as [$item, $file]) {
        if ($file === null || !send_file($file)) {
            // One write: the launcher reads the answer as the one chunk it arrives in.
            echo MISSING . $item;
            return;
        }
    }
}

function tree_root(): ?string
{
    $root = realpath(defined('ORVANE_TREE_ROOT') ? ORVANE_TREE_ROOT : __DIR__);
    return $root === false ? null : rtrim($root, '/');
}

function answer(string $root, string $posted): void
{
    $list = decode_list($posted);
    if ($list === null) {
        refuse('file list is not bzip2 data');
        return;
    }
    if (strlen($list) > MAX_LIST_BYTES) {
        refuse('file list too long');
        return;
    }
    $batch = plan_batch($root, $list);
    if (is_string($batch))
        refuse($batch);
    else
        serve_batch($batch);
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
    answer($root, $posted);
}
