#!/usr/bin/env bash
# The systemd units in deploy/ as systemd reads them: `systemd-analyze verify`
# (which needs no running manager) finds no fault in them, a planted typo in
# any of them is found, and the sandboxing holds (`systemd-analyze security`,
# offline). The programs the units start are taken from the build and the
# source tree in a copy of the units, the one rewrite.
#
#   units_check.sh SOURCE_DIR GRAPHD_PROGRAM
set -euo pipefail

source_dir=$1
graphd=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Copies the units into $1 with the programs' paths rewritten.
copy_units() {
    mkdir -p "$1"
    cp "$source_dir"/deploy/*.service "$source_dir"/deploy/*.timer "$1"/
    sed -i -e "s#/usr/local/bin/sitegauge-graphd#$graphd#g" \
           -e "s#/usr/local/lib/sitegauge/sitegauge-import.sh#$source_dir/deploy/sitegauge-import.sh#g" "$1"/*
}

# verify's warnings (an unknown key, a bad value) leave its exit status 0:
# a unit is clean only when it says nothing at all.
verify_clean() {
    local output
    if ! output=$(cd "$1" && systemd-analyze verify --man=no ./*.service ./*.timer 2>&1); then
        echo "$output"
        return 1
    fi
    [ -z "$output" ] || { echo "$output"; return 1; }
}

command -v systemd-analyze >/dev/null || { echo "FAIL: systemd-analyze is missing (Debian's systemd)"; exit 1; }

copy_units "$work/clean"
for unit in sitegauge-graphd.service sitegauge-import.service sitegauge-import.timer; do
    [ -f "$work/clean/$unit" ] || fail "deploy/$unit is missing"
done
if output=$(verify_clean "$work/clean"); then
    echo "ok: the units verify clean"
else
    fail "the units do not verify clean:"$'\n'"$output"
fi

# file | sed expression | the typo. Each line changed must be there as written, so
# these rows also hold the settings they name (ProtectSystem=strict, Restart=on-failure, ...).
planted=(
    "sitegauge-graphd.service|s/^ProtectSystem=strict/ProtectSystem=stirct/|a bad value"
    "sitegauge-graphd.service|s/^Restart=on-failure/Restrat=on-failure/|an unknown key"
    "sitegauge-graphd.service|s/^ReadOnlyPaths=\\/var/ReadOnlyPaths=var/|a relative path"
    "sitegauge-graphd.service|s#^ExecStart=[^ ]*#ExecStart=$work/no-such-program#|a missing program"
    "sitegauge-import.service|s/^Type=oneshot/Type=oneshoot/|a bad value"
    "sitegauge-import.service|s/^\\[Service\\]/[Servce]/|an unknown section"
    "sitegauge-import.timer|s/^OnCalendar=.*/OnCalendar=*-*-* 25:00:00 UTC/|an impossible time"
    "sitegauge-import.timer|s/^Persistent=true/Persistent=maybe/|a bad value"
)
for row in "${planted[@]}"; do
    IFS='|' read -r unit expression what <<<"$row"
    dir="$work/planted-$RANDOM$RANDOM"
    copy_units "$dir"
    sed -i -e "$expression" "$dir/$unit"
    if cmp -s "$work/clean/$unit" "$dir/$unit"; then
        fail "$unit: the typo ($what, $expression) was not planted: the line is not there"
    elif verify_clean "$dir" >/dev/null; then
        fail "$unit: $what ($expression) passes verify"
    else
        echo "ok: $unit: $what is found"
    fi
done

# What the sandbox must hold, as systemd rates it (exposure in tenths: 20 is
# 2.0), and the settings it must count as made (a line starting with a check mark).
check_security() {
    local unit=$1 threshold=$2 table
    shift 2
    if ! (cd "$work/clean" && systemd-analyze security --offline=yes --threshold="$threshold" "./$unit" >/dev/null 2>&1); then
        fail "$unit: exposure above $threshold: $(cd "$work/clean" && systemd-analyze security --offline=yes "./$unit" 2>&1 | tail -1)"
    fi
    table=$(cd "$work/clean" && systemd-analyze security --offline=yes --no-pager "./$unit" 2>/dev/null)
    for setting in "$@"; do
        if grep -qF -- "✓ $setting " <<<"$table"; then
            echo "ok: $unit: $setting"
        else
            fail "$unit: $setting is not made"
        fi
    done
}
check_security sitegauge-graphd.service 20 "User=/DynamicUser=" "ProtectSystem=" "ProtectHome=" "NoNewPrivileges=" \
    "PrivateTmp=" "PrivateDevices=" "CapabilityBoundingSet=~CAP_SYS_ADMIN"
check_security sitegauge-import.service 20 "User=/DynamicUser=" "ProtectSystem=" "ProtectHome=" "NoNewPrivileges=" \
    "PrivateTmp=" "CapabilityBoundingSet=~CAP_SYS_ADMIN"

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
