#!/bin/sh
# Fetches the day's ranking list when it changed since the last import,
# imports it into the working store and publishes a snapshot of that store
# where the graph service reads it. Run by sitegauge-import.service; its
# settings come from the environment:
#
#   SITEGAUGE_LIST_URL        the daily list, plain, gzip or zip (required)
#   SITEGAUGE_WORK_STORE      the store lists go into      (/var/lib/sitegauge/import.sqlite)
#   SITEGAUGE_SERVED_STORE    the file the service serves  (/var/lib/sitegauge/store.sqlite)
#   SITEGAUGE_DOWNLOADS       the last list and its ETag   ($CACHE_DIRECTORY, else /var/cache/sitegauge-import)
#   SITEGAUGE_GRAPHD          the program                  (/usr/local/bin/sitegauge-graphd)
#   SITEGAUGE_IMPORT_OPTIONS  more import options, e.g. "--top 100000"
#   SITEGAUGE_FETCH_RETRIES   tries more after a failed download (3)
#
# The list is asked for with the ETag and the date of the last one imported
# (If-None-Match, If-Modified-Since): an unchanged list costs one request and
# nothing is imported. Its day is the date the server gives it (Last-Modified),
# else today (UTC). The ETag is kept only once the list is imported and
# published, so a run that fails is done again whole by the next one.
# Exit status: 0 when published or unchanged, 1 on failure.
set -eu

me=sitegauge-import
url=${SITEGAUGE_LIST_URL:-}
work=${SITEGAUGE_WORK_STORE:-/var/lib/sitegauge/import.sqlite}
served=${SITEGAUGE_SERVED_STORE:-/var/lib/sitegauge/store.sqlite}
downloads=${SITEGAUGE_DOWNLOADS:-${CACHE_DIRECTORY:-/var/cache/sitegauge-import}}
graphd=${SITEGAUGE_GRAPHD:-/usr/local/bin/sitegauge-graphd}
retries=${SITEGAUGE_FETCH_RETRIES:-3}

if [ -z "$url" ]; then
    echo "$me: SITEGAUGE_LIST_URL is not set (the address of the daily list)" >&2
    exit 1
fi
mkdir -p "$downloads"
list=$downloads/list
etag=$downloads/list.etag
fresh=$downloads/list.download
fresh_etag=$downloads/list.etag.download
rm -f "$fresh" "$fresh_etag"
trap 'rm -f "$fresh" "$fresh_etag"' EXIT

set --
[ -s "$etag" ] && set -- "$@" --etag-compare "$etag"
[ -e "$list" ] && set -- "$@" --time-cond "$list"
if ! status=$(curl --fail --silent --show-error --location --remote-time \
        --connect-timeout 30 --max-time 3600 --retry "$retries" \
        "$@" --etag-save "$fresh_etag" --output "$fresh" --write-out '%{http_code}' "$url"); then
    echo "$me: $url: the list could not be fetched (answer ${status:-none})" >&2
    exit 1
fi

case $status in
304)
    echo "$me: $url: not changed since the list imported last"
    exit 0
    ;;
200)
    ;;
*)
    echo "$me: $url: unexpected answer $status" >&2
    exit 1
    ;;
esac

day=$(date -u -r "$fresh" +%Y-%m-%d)
# shellcheck disable=SC2086 # the options are words
"$graphd" import --db "$work" --date "$day" ${SITEGAUGE_IMPORT_OPTIONS:-} "$fresh"
"$graphd" snapshot --db "$work" --to "$served"

mv -f "$fresh" "$list"
if [ -s "$fresh_etag" ]; then
    mv -f "$fresh_etag" "$etag"
else
    rm -f "$etag"
fi
echo "$me: $url: the list of $day imported and published to $served"
