#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree and checks it:
# its name, its file list, its control fields, stripped programs, lintian
# with no errors, and, unpacked, the manual, the bash completion and
# --version of the packaged tool.
#
#   check_package.sh BUILD_DIR SOURCE_DIR VERSION PROGRAM...
#
# PROGRAM...: the programs the tree builds (kelvo-ctrl first).
set -euo pipefail
build=$1 src=$2 version=$3
shift 3
programs=("$@")

out=$(mktemp -d "$build/package-test.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack"; }
deb=$out/kelvo-ctrl_${version}_amd64.deb
[[ -f $deb ]] || fail "no $(basename "$deb") in: $(ls "$out")"

# The file list: exactly what the programs bring, nothing else.
expected=(usr/share/doc/kelvo-ctrl/copyright usr/share/doc/kelvo-ctrl/changelog.gz
          usr/share/bash-completion/completions/kelvo-ctrl usr/share/zsh/vendor-completions/_kelvo-ctrl
          usr/share/fish/vendor_completions.d/kelvo-ctrl.fish)
for p in "${programs[@]}"; do
    expected+=("usr/bin/$p")
    [[ $p == kelvo-ctrl || -f $src/man/$p.1 || -f $src/man/$p.1.in ]] && expected+=("usr/share/man/man1/$p.1.gz")
    # Completions as files, or as templates generated from the program's option table.
    if [[ $p != kelvo-ctrl ]]; then
        [[ -f $src/completions/$p.bash || -f $src/completions/$p.bash.in ]] &&
            expected+=("usr/share/bash-completion/completions/$p")
        [[ -f $src/completions/$p.zsh || -f $src/completions/_$p.in ]] && expected+=("usr/share/zsh/vendor-completions/_$p")
        [[ -f $src/completions/$p.fish || -f $src/completions/$p.fish.in ]] &&
            expected+=("usr/share/fish/vendor_completions.d/$p.fish")
    fi
    for unit in "$src"/systemd/"$p"*.service "$src"/systemd/"$p"*.socket "$src"/systemd/"$p"*.timer; do
        [[ -f $unit ]] && expected+=("usr/lib/systemd/system/$(basename "$unit")")
    done
done
actual=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {sub(/^\.\//, "", $6); print $6}' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[[ $actual == "$want" ]] || fail "file list differs:$(diff <(echo "$want") <(echo "$actual") || true)"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == kelvo-ctrl && $(field Version) == "$version" && $(field Architecture) == amd64 ]] ||
    fail "name, version or architecture"
[[ $(field Depends) == *libc6* ]] || fail "Depends: $(field Depends)"
# kelvo-exporter serves TLS and IPv6 through libmicrohttpd and GnuTLS: both
# are declared, not loaded at run time by a name only a -dev package gives.
[[ $(field Depends) == *libmicrohttpd12* && $(field Depends) == *libgnutls30* ]] ||
    fail "Depends lacks the exporter's HTTP and TLS libraries: $(field Depends)"
[[ $(field Recommends) == *jq* ]] || fail "Recommends: $(field Recommends)"
[[ $(field Description | wc -l) -gt 3 ]] || fail "no extended description"

# Unpacked: stripped programs, a manual man can show, the completion, the version.
root=$out/root
dpkg-deb -x "$deb" "$root"
for p in "${programs[@]}"; do
    if readelf -S "$root/usr/bin/$p" | grep -qE '\.symtab|\.debug_'; then fail "$p is not stripped"; fi
done
man -l "$root/usr/share/man/man1/kelvo-ctrl.1.gz" 2>/dev/null | grep -q -- '--show-devices' || fail "man kelvo-ctrl"
offered=$(bash --norc --noprofile -c '
    source "$1/usr/share/bash-completion/completions/kelvo-ctrl"
    COMP_WORDS=(kelvo-ctrl --get-m); COMP_CWORD=1; _kelvo_ctrl; printf "%s " "${COMPREPLY[@]}"' _ "$root")
[[ $offered == "--get-max-resolution --get-max-device-util --get-max-activity-threshold " ]] ||
    fail "bash completion offered: $offered"
"$root/usr/bin/kelvo-ctrl" --version | grep -qx "kelvo-ctrl $version (revision .*)" || fail "--version"

# lintian: no errors (its warnings and notes are shown).
args=(--fail-on error)
[[ $(id -u) == 0 ]] && args+=(--allow-root)
lintian "${args[@]}" "$deb" || fail "lintian"
echo "package $(basename "$deb") checked"
