#!/bin/sh
# Checks an update site the way players and the web server meet it:
#   - files.xml and one copy, fetched by their address as a launcher fetches them, are
#     byte for byte the tree's own (so the address reaches this tree, not another site);
#   - a batch of that copy posted to download.php comes back as the same bytes;
#   - as the web server's user, every folder on the way to the tree and in it can be
#     entered and every file of the tree can be read.
# Each problem is one line on standard error naming the address or file; the exit
# status is 0 when there is none, 1 when there is any, 2 when the check cannot run.
#
# usage: check-site.sh URL TREE [USER]
#   URL   the update address the launchers are configured with (ends with /)
#   TREE  the tree's folder on this machine (what orvane-publish wrote)
#   USER  the user nginx and the PHP-FPM pool run as; default www-data
# Run it as root (or as USER): it switches to USER with runuser, or su where runuser
# is missing.

set -u
me=check-site.sh

fail() { echo "$me: $*" >&2; exit 2; }
problems=0
problem() { echo "$me: $*" >&2; problems=$((problems + 1)); }
ok() { echo "ok: $*"; }

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    fail "usage: $me URL TREE [USER]"
fi
url=$1
user=${3:-www-data}
case $url in
http://*/ | https://*/) ;;
*) fail "$url: the update address must start with http:// or https:// and end with /" ;;
esac
[ -d "$2" ] || fail "$2: no such folder"
tree=$(cd "$2" && pwd -P) || fail "$2: cannot enter it"
[ -f "$tree/files.xml" ] || fail "$tree/files.xml: missing (is this the folder orvane-publish wrote?)"
command -v curl >/dev/null || fail "curl is not installed (apt-get install curl)"
id -u "$user" >/dev/null 2>&1 || fail "$user: no such user"

work=$(mktemp -d) || fail "cannot make a temporary folder"
trap 'rm -rf "$work"' EXIT
trap 'exit 2' HUP INT TERM

# Runs a command as the web server's user.
as_user() {
    if [ "$(id -un)" = "$user" ]; then
        "$@"
    elif command -v runuser >/dev/null; then
        runuser -u "$user" -- "$@"
    else
        su -s /bin/sh -c 'exec "$@"' "$user" -- sh "$@"
    fi
}
if [ "$(id -un)" != "$user" ] && [ "$(id -u)" != 0 ]; then
    fail "run it as root (or as $user) to check what $user can read"
fi

# fetch ADDRESS FILE [CURL OPTION]...: the reply's body into FILE; prints the HTTP
# status, 000 when no answer came (curl's reason is then in $work/curl.err).
fetch() {
    address=$1 body=$2
    shift 2
    curl -sS -A "$me" --connect-timeout 10 --max-time 120 -o "$body" -w '%{http_code}' "$@" "$address" 2>"$work/curl.err"
}

# What an HTTP status means for a launcher; $2 says more about a 404.
explain() {
    case $1 in
    000) echo "no answer: $(head -n 1 "$work/curl.err")" ;;
    403) echo "HTTP 403: the web server cannot read it (see the lines about $user below)" ;;
    404) echo "HTTP 404${2:+: $2}" ;;
    502 | 504) echo "HTTP $1: PHP-FPM does not answer (is it running, and is the pool's listen the site's fastcgi_pass?)" ;;
    *) echo "HTTP $1" ;;
    esac
}

# The first bytes of a reply as one printable line, for a text where a copy was due.
excerpt() {
    [ -f "$1" ] && head -c 160 "$1" | tr -c '[:print:]' ' '
}

# Percent-encodes a path for an address, byte by byte; '/' stays.
encode_path() {
    printf '%s' "$1" | od -An -v -tx1 | awk '
        BEGIN { digits = "0123456789abcdef" }
        {
            for (i = 1; i <= NF; i++) {
                c = (index(digits, substr($i, 1, 1)) - 1) * 16 + index(digits, substr($i, 2, 1)) - 1
                if ((c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) ||
                    c == 45 || c == 46 || c == 95 || c == 126 || c == 47)
                    printf "%c", c
                else
                    printf "%%%s", toupper($i)
            }
        }'
}

# The manifest's smallest entry, as a path relative to the tree with '/' separators
# (the manifest writes one entry per line and separates folders with '\').
smallest_entry() {
    awk '
        match($0, / path="[^"]*"/) {
            path = substr($0, RSTART + 7, RLENGTH - 8)
            size = -1
            if (match($0, / size="[0-9]+"/))
                size = substr($0, RSTART + 7, RLENGTH - 8) + 0
            if (size >= 0 && (best == "" || size < bestSize)) { best = path; bestSize = size }
        }
        END { print best }' "$tree/files.xml" |
        sed -e 's|\\|/|g' -e 's/&quot;/"/g' -e "s/&apos;/'/g" -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g'
}

# 1. The manifest, as a launcher asks for it.
status=$(fetch "${url}files.xml" "$work/files.xml")
if [ "$status" != 200 ]; then
    problem "${url}files.xml: $(explain "$status" "another site (such as Debian's default one) answers, or the site's root is not $tree, or $user cannot reach it")"
elif ! cmp -s "$work/files.xml" "$tree/files.xml"; then
    problem "${url}files.xml: differs from $tree/files.xml: the address reaches another tree or site"
else
    ok "${url}files.xml is $tree/files.xml"
fi

# 2. One copy, alone and in a batch (not worth asking where nothing answered).
entry=$(smallest_entry)
if [ -z "$entry" ]; then
    problem "$tree/files.xml: names no file"
elif [ ! -f "$tree/$entry.bz2" ]; then
    problem "$tree/$entry.bz2: missing, though files.xml names it (publish again)"
elif [ "$status" != 000 ]; then
    copy="$tree/$entry.bz2"
    copy_url="$url$(encode_path "$entry.bz2")"
    status=$(fetch "$copy_url" "$work/copy")
    if [ "$status" != 200 ]; then
        problem "$copy_url: $(explain "$status")"
    elif ! cmp -s "$work/copy" "$copy"; then
        problem "$copy_url: differs from $copy"
    else
        ok "$copy_url is $copy"
    fi

    script_missing="is download.php in the tree's root? (install -m 644 server/download.php $tree/)"
    if command -v bzip2 >/dev/null; then
        printf '%s' "$entry.bz2" | bzip2 -c >"$work/list.bz2"
        status=$(fetch "${url}download.php" "$work/batch" --data-urlencode "files@$work/list.bz2")
        if [ "$status" != 200 ]; then
            problem "${url}download.php: $(explain "$status" "$script_missing")"
        elif ! cmp -s "$work/batch" "$copy"; then
            problem "${url}download.php: the batch of $entry.bz2 is not its copy: $(excerpt "$work/batch")"
        else
            ok "${url}download.php sends $entry.bz2"
        fi
    else
        # Without bzip2 at hand, an empty list still shows that PHP runs the script.
        status=$(fetch "${url}download.php" "$work/batch" --data "files=")
        if [ "$status" != 400 ]; then
            problem "${url}download.php: $(explain "$status" "$script_missing")"
        elif ! grep -q '^Bad request' "$work/batch"; then
            problem "${url}download.php: not the update script's answer: $(excerpt "$work/batch")"
        else
            ok "${url}download.php runs (install bzip2 to have a batch fetched too)"
        fi
    fi
fi

# 3. What the web server's user can reach and read.
blocked=
folder=$tree
while :; do
    as_user test -x "$folder" || blocked=$folder
    [ "$folder" = / ] && break
    folder=$(dirname "$folder")
done
if [ -n "$blocked" ]; then
    problem "$blocked: $user cannot enter it ($(stat -c '%A %U:%G' "$blocked")), so it cannot reach the tree"
else
    as_user find "$tree" \( -type d \( ! -readable -o ! -executable \) -print -prune \) \
        -o \( ! -type d ! -readable -print \) >"$work/closed" 2>"$work/find.err"
    while IFS= read -r closed; do
        if [ -d "$closed" ]; then
            problem "$closed: $user cannot open this folder ($(stat -c '%A %U:%G' "$closed"))"
        else
            problem "$closed: $user cannot read it ($(stat -c '%A %U:%G' "$closed"))"
        fi
    done <"$work/closed"
    while IFS= read -r error; do
        problem "$error"
    done <"$work/find.err"
    [ -s "$work/closed" ] || [ -s "$work/find.err" ] || ok "$user can read every file of $tree"
fi

if [ "$problems" -gt 0 ]; then
    echo "$me: $problems problem(s)" >&2
    exit 1
fi
echo "$me: $url serves $tree, and $user can read all of it"
