#!/usr/bin/env bash
# Builds the Debian packages from a configured and built tree and checks
# them: their names, their file lists, their control fields and conffiles,
# stripped and hardened programs, lintian --pedantic with nothing to say,
# and, unpacked, the manual, the bash completion and --version of the
# packaged programs.
#
#   check_package.sh BUILD_DIR SOURCE_DIR VERSION PROGRAM...
#
# PROGRAM...: the programs the tree builds (kelvo-ctrl and kelvo-sim first).
set -euo pipefail
build=$1 src=$2 version=$3
shift 3
programs=("$@")

out=$(mktemp -d "$build/package-test.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

bash "$src/packaging/build-debs.sh" "$build" "$out" >"$out/build.log" 2>&1 || {
    cat "$out/build.log"
    fail "build-debs.sh"
}
arch=$(dpkg --print-architecture)
tools=$out/kelvo-ctrl_${version}_$arch.deb
sim=$out/kelvo-sim_${version}_$arch.deb
[[ -f $tools && -f $sim ]] || fail "not both packages in: $(ls "$out")"

# The file lists: exactly what the programs bring, each in its package.
tools_files=(usr/share/doc/kelvo-ctrl/copyright usr/share/doc/kelvo-ctrl/changelog.gz
             usr/share/bash-completion/completions/kelvo-ctrl usr/share/zsh/vendor-completions/_kelvo-ctrl
             usr/share/fish/vendor_completions.d/kelvo-ctrl.fish
             usr/lib/sysusers.d/kelvo.conf lib/udev/rules.d/60-kelvo.rules
             usr/share/kelvo-ctrl/prometheus/kelvo-alerts.yml)
for schema in "$src"/docs/json/*.schema.json; do tools_files+=("usr/share/kelvo-ctrl/json/$(basename "$schema")"); done
[[ -f $src/monitoring/web-config.example.yml ]] &&
    tools_files+=(usr/share/doc/kelvo-ctrl/examples/web-config.example.yml)
sim_files=(usr/share/doc/kelvo-sim/copyright usr/share/doc/kelvo-sim/changelog.gz
           usr/share/doc/kelvo-sim/examples/demo.json usr/share/doc/kelvo-sim/examples/bench.json
           usr/share/doc/kelvo-sim/examples/README.md)
for p in "${programs[@]}"; do
    if [[ $p == kelvo-sim ]]; then
        sim_files+=(usr/bin/kelvo-sim usr/share/man/man1/kelvo-sim.1.gz)
        continue
    fi
    tools_files+=("usr/bin/$p")
    [[ $p == kelvo-ctrl || -f $src/man/$p.1 || -f $src/man/$p.1.in ]] && tools_files+=("usr/share/man/man1/$p.1.gz")
    # Completions as files, or as templates generated from the program's option table.
    if [[ $p != kelvo-ctrl ]]; then
        [[ -f $src/completions/$p.bash || -f $src/completions/$p.bash.in ]] &&
            tools_files+=("usr/share/bash-completion/completions/$p")
        [[ -f $src/completions/$p.zsh || -f $src/completions/_$p.in ]] &&
            tools_files+=("usr/share/zsh/vendor-completions/_$p")
        [[ -f $src/completions/$p.fish || -f $src/completions/$p.fish.in ]] &&
            tools_files+=("usr/share/fish/vendor_completions.d/$p.fish")
    fi
    for unit in "$src"/systemd/"$p"*.service "$src"/systemd/"$p"*.socket "$src"/systemd/"$p"*.timer; do
        [[ -f $unit ]] && tools_files+=("lib/systemd/system/$(basename "$unit")")
    done
    [[ $p == kelvo-exporter ]] && tools_files+=(etc/default/kelvo-exporter)
done
same_files() {  # DEB FILE...
    local deb=$1 actual want
    shift
    actual=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {sub(/^\.\//, "", $6); print $6}' | sort)
    want=$(printf '%s\n' "$@" | sort)
    [[ $actual == "$want" ]] || fail "$(basename "$deb"): file list differs:$(diff <(echo "$want") <(echo "$actual") || true)"
}
same_files "$tools" "${tools_files[@]}"
same_files "$sim" "${sim_files[@]}"

# Control fields: Depends computed from the programs; fuse3 only for kelvo-sim.
field() { dpkg-deb -f "$1" "$2"; }
for deb in "$tools" "$sim"; do
    [[ $(field "$deb" Version) == "$version" && $(field "$deb" Architecture) == "$arch" ]] ||
        fail "$(basename "$deb"): version or architecture"
    [[ $(field "$deb" Depends) == *libc6* ]] || fail "$(basename "$deb"): Depends: $(field "$deb" Depends)"
    [[ $(field "$deb" Description | wc -l) -gt 3 ]] || fail "$(basename "$deb"): no extended description"
done
[[ $(field "$tools" Package) == kelvo-ctrl && $(field "$sim" Package) == kelvo-sim ]] || fail "package names"
[[ $(field "$tools" Depends) != *fuse* ]] || fail "kelvo-ctrl depends on FUSE: $(field "$tools" Depends)"
[[ $(field "$sim" Depends) == *fuse3* ]] || fail "kelvo-sim Depends: $(field "$sim" Depends)"
# kelvo-exporter serves TLS and IPv6 through libmicrohttpd and GnuTLS: both
# are declared, not loaded at run time by a name only a -dev package gives.
[[ $(field "$tools" Depends) == *libmicrohttpd12* && $(field "$tools" Depends) == *libgnutls30* ]] ||
    fail "Depends lacks the exporter's HTTP and TLS libraries: $(field "$tools" Depends)"
[[ $(field "$tools" Recommends) == *jq* ]] || fail "Recommends: $(field "$tools" Recommends)"
[[ $(dpkg-deb -I "$tools" conffiles) == /etc/default/kelvo-exporter ]] || fail "conffiles"

# Unpacked: stripped, hardened programs; a manual man can show; the
# completion; every program's version is the package's.
root=$out/root
dpkg-deb -x "$tools" "$root"
dpkg-deb -x "$sim" "$root"
for p in "${programs[@]}"; do
    if readelf -S "$root/usr/bin/$p" | grep -qE '\.symtab|\.debug_|\.comment'; then fail "$p is not stripped"; fi
    # Debian 12 builds nothing for the control-flow check (its own programs fail it).
    hardening-check --nocfprotection "$root/usr/bin/$p" >"$out/hardening.txt" 2>&1 ||
        fail "hardening-check $p: $(cat "$out/hardening.txt")"
done
# kelvo-ctrl needs no C++ runtime: the C library is all it links.
needed=$(readelf -d "$root/usr/bin/kelvo-ctrl" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
[[ $needed == "libc.so.6 " ]] || fail "kelvo-ctrl links: $needed"
man -l "$root/usr/share/man/man1/kelvo-ctrl.1.gz" 2>/dev/null | grep -q -- '--show-devices' || fail "man kelvo-ctrl"
offered=$(bash --norc --noprofile -c '
    source "$1/usr/share/bash-completion/completions/kelvo-ctrl"
    COMP_WORDS=(kelvo-ctrl --get-m); COMP_CWORD=1; _kelvo_ctrl; printf "%s " "${COMPREPLY[@]}"' _ "$root")
[[ $offered == "--get-max-resolution --get-max-device-util --get-max-activity-threshold " ]] ||
    fail "bash completion offered: $offered"
"$root/usr/bin/kelvo-ctrl" --version | grep -qx "kelvo-ctrl $version (revision .*)" || fail "--version"
for p in kelvo-exporter kelvo-top kelvo-sim; do
    [[ -x $root/usr/bin/$p ]] || continue
    [[ $("$root/usr/bin/$p" --version) == "$p $version" ]] || fail "$p --version: $("$root/usr/bin/$p" --version)"
done

# lintian, pedantic: nothing to report on either package.
args=(--pedantic)
[[ $(id -u) == 0 ]] && args+=(--allow-root)
said=$(lintian "${args[@]}" "$tools" "$sim" 2>&1) || fail "lintian: $said"
[[ -z $said ]] || fail "lintian: $said"
echo "packages $(basename "$tools") and $(basename "$sim") checked"
