#!/usr/bin/env bash
# The packages on a clean Debian root, as an administrator meets them: a root
# made by mmdebstrap from Debian's packages (the machine's own mirror), worked
# on with chroot in a private mount namespace. No systemd runs there, so what
# is checked of the units is what deb-systemd-helper recorded.
#
#   install kelvo-ctrl alone (no FUSE), then kelvo-sim; the group, the udev
#   rule, the conffile, the sysusers file and the units, the exporter enabled
#   and the timer not; every program runs (its libraries came as Depends);
#   upgrade both to a higher version: the administrator's conffile and the
#   timer they enabled are kept; remove: the conffile kept, the programs gone;
#   purge: nothing of either package left. Then the group once more, from
#   systemd-sysusers.
#
#   clean_root.sh BUILD_DIR SOURCE_DIR VERSION
#
# Needs root, mmdebstrap and a reachable Debian mirror; without them it says
# which is missing and exits 77 (skipped). The root's tarball is kept in
# BUILD_DIR/package-root for 12 hours. KELVO_DEBIAN_MIRROR overrides the mirror.
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd) version=$3

skip() {
    echo "SKIP: $*" >&2
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[[ $(id -u) == 0 ]] || skip "a clean root needs root (chroot, mount namespaces)"
command -v mmdebstrap >/dev/null || skip "no mmdebstrap (apt-get install mmdebstrap)"
command -v unshare >/dev/null || skip "no unshare (util-linux)"

# Work in a mount namespace of our own: /proc of the root disappears with it.
if [[ -z ${KELVO_CLEAN_ROOT_NS:-} ]]; then
    exec env KELVO_CLEAN_ROOT_NS=1 unshare --mount --propagation private bash "$0" "$@"
fi

# The machine's own Debian mirror for its release.
. /etc/os-release
suite=${VERSION_CODENAME:-bookworm}
mirror=${KELVO_DEBIAN_MIRROR:-$(python3 - "$suite" <<'EOF'
import glob, sys
suite = sys.argv[1]
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        f = line.split("#")[0].split()
        if len(f) >= 3 and f[0] == "deb":
            f = [x for x in f[1:] if not x.startswith("[")]
            if len(f) >= 2 and f[1] == suite:
                print(f[0]); sys.exit(0)
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in open(path).read().split("\n\n"):
        fields = {}
        for line in stanza.splitlines():
            if ":" in line and not line.startswith("#"):
                k, v = line.split(":", 1)
                fields[k.strip()] = v.split()
        if "deb" in fields.get("Types", []) and suite in fields.get("Suites", []) and fields.get("URIs"):
            print(fields["URIs"][0]); sys.exit(0)
EOF
)}
[[ -n $mirror ]] || skip "no Debian mirror for $suite in /etc/apt/sources.list*"

cache=$build/package-root
tarball=$cache/$suite-apt.tar
mkdir -p "$cache"
made=0
if [[ ! -f $tarball ]] || [[ -z $(find "$tarball" -mmin -720) ]]; then
    made=1
    rm -f "$tarball"
    echo "making a clean $suite root from $mirror"
    mmdebstrap --variant=apt --skip=cleanup/apt/lists "$suite" "$tarball.part" "$mirror" >"$cache/mmdebstrap.log" 2>&1 ||
        skip "mmdebstrap cannot make a $suite root from $mirror: $(tail -3 "$cache/mmdebstrap.log")"
    mv "$tarball.part" "$tarball"
fi

work=$(mktemp -d "$build/clean-root.XXXXXX")
root=$work/root
cleanup() {
    umount -R "$root/proc" 2>/dev/null || true
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mkdir "$root"
tar -C "$root" -xf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"

# The packages, and the same ones at a higher version for the upgrade.
arch=$(dpkg --print-architecture)
bash "$src/packaging/build-debs.sh" "$build" "$root/tmp/debs" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "build-debs.sh"; }
up=$version+1
bash "$src/packaging/build-debs.sh" "$build" "$root/tmp/debs-up" "$up" >"$work/build-up.log" 2>&1 ||
    { cat "$work/build-up.log"; fail "build-debs.sh $up"; }

in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@" </dev/null
}
apt_get() {
    in_root apt-get -q -y --no-install-recommends "$@" >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; fail "apt-get $*"; }
}
status() { in_root dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$1" 2>/dev/null || true; }
has() { [[ -e $root$1 || -L $root$1 ]]; }

enabled=/var/lib/systemd/deb-systemd-helper-enabled
exporter_link=/etc/systemd/system/multi-user.target.wants/kelvo-exporter.service
timer_link=/etc/systemd/system/timers.target.wants/kelvo-exporter-textfile.timer

# A kept root's package lists may be behind the mirror.
((made)) || apt_get update

# Install: the tools without FUSE, then the simulator with it.
apt_get install "/tmp/debs/kelvo-ctrl_${version}_$arch.deb"
[[ $(status kelvo-ctrl) == "ii $version" ]] || fail "kelvo-ctrl: $(status kelvo-ctrl)"
[[ $(status fuse3) != ii* ]] || fail "installing kelvo-ctrl brought fuse3"
apt_get install "/tmp/debs/kelvo-sim_${version}_$arch.deb"
[[ $(status kelvo-sim) == "ii $version" && $(status fuse3) == ii* ]] || fail "kelvo-sim: $(status kelvo-sim)"

# The host's set-up.
group=$(in_root getent group kelvo) || fail "no group kelvo"
gid=$(cut -d: -f3 <<<"$group")
((gid < 1000)) || fail "kelvo is not a system group: $group"
grep -qx 'KERNEL=="kelvo", GROUP="kelvo", MODE="0660"' "$root/lib/udev/rules.d/60-kelvo.rules" || fail "udev rule"
grep -qx 'g kelvo -' "$root/usr/lib/sysusers.d/kelvo.conf" || fail "sysusers file"
cmp -s "$src/packaging/kelvo-exporter.default" "$root/etc/default/kelvo-exporter" || fail "/etc/default/kelvo-exporter"
[[ $(in_root dpkg-query -W -f='${Conffiles}' kelvo-ctrl) == *"/etc/default/kelvo-exporter "* ]] ||
    fail "no conffile recorded"
for unit in kelvo-exporter.service kelvo-exporter-textfile.service kelvo-exporter-textfile.timer; do
    cmp -s "$src/systemd/$unit" "$root/lib/systemd/system/$unit" || fail "unit $unit"
done
grep -qx 'ExecStart=/usr/bin/kelvo-exporter $ARGS' "$root/lib/systemd/system/kelvo-exporter.service" ||
    fail "the exporter's unit does not take ARGS"
# Enabled at installation (the link and deb-systemd-helper's record); the timer
# shipped disabled, but recorded so that a purge finds it.
[[ $(readlink "$root$exporter_link") == /lib/systemd/system/kelvo-exporter.service ]] ||
    fail "kelvo-exporter.service not enabled"
has "$enabled/multi-user.target.wants/kelvo-exporter.service" || fail "enablement not recorded"
has "$enabled/kelvo-exporter.service.dsh-also" || fail "no state of kelvo-exporter.service"
! has "$timer_link" || fail "the timer is enabled"
has "$enabled/kelvo-exporter-textfile.timer.dsh-also" || fail "no state of the timer"
# Every program starts: their libraries came with the package's Depends.
for p in kelvo-ctrl kelvo-exporter kelvo-top kelvo-sim; do
    out=$(in_root "/usr/bin/$p" --version 2>&1) || fail "$p --version in the clean root: $out"
    [[ $out == "$p $version"* ]] || fail "$p --version: $out"
done

# Upgrade, after the administrator changed the conffile and enabled the timer.
printf 'ARGS="--listen 0.0.0.0:9561"\nTEXTFILE_ARGS=""\n' >"$root/etc/default/kelvo-exporter"
# What systemctl enable does (no systemd here to run it).
mkdir -p "$root${timer_link%/*}"
ln -s /lib/systemd/system/kelvo-exporter-textfile.timer "$root$timer_link"
apt_get install "/tmp/debs-up/kelvo-ctrl_${up}_$arch.deb" "/tmp/debs-up/kelvo-sim_${up}_$arch.deb"
[[ $(status kelvo-ctrl) == "ii $up" && $(status kelvo-sim) == "ii $up" ]] ||
    fail "upgrade: $(status kelvo-ctrl) $(status kelvo-sim)"
grep -qx 'ARGS="--listen 0.0.0.0:9561"' "$root/etc/default/kelvo-exporter" || fail "the upgrade lost the conffile's change"
! has /etc/default/kelvo-exporter.dpkg-new && ! has /etc/default/kelvo-exporter.dpkg-dist || fail "conffile prompt"
has "$exporter_link" || fail "the upgrade disabled kelvo-exporter.service"
has "$timer_link" || fail "the upgrade disabled the timer the administrator enabled"

# Remove: the conffile stays, the programs go.
apt_get remove kelvo-ctrl kelvo-sim
[[ $(status kelvo-ctrl) == rc* ]] || fail "after remove: kelvo-ctrl $(status kelvo-ctrl)"
grep -qx 'ARGS="--listen 0.0.0.0:9561"' "$root/etc/default/kelvo-exporter" || fail "remove took the conffile"
for p in kelvo-ctrl kelvo-exporter kelvo-top kelvo-sim; do ! has "/usr/bin/$p" || fail "/usr/bin/$p left by remove"; done
! has /lib/systemd/system/kelvo-exporter.service || fail "unit left by remove"

# Purge: nothing of either package is left.
apt_get purge kelvo-ctrl kelvo-sim
for pkg in kelvo-ctrl kelvo-sim; do [[ -z $(status "$pkg") || $(status "$pkg") == un* ]] || fail "$pkg: $(status "$pkg")"; done
if in_root dpkg -S kelvo >"$work/dpkg-S" 2>&1; then fail "dpkg -S still finds: $(cat "$work/dpkg-S")"; fi
left=$(cd "$root" && find etc usr var lib -name '*kelvo*' 2>/dev/null | sort)
[[ -z $left ]] || fail "left after purge: $left"
for deb in "$root"/tmp/debs/*.deb; do
    while read -r path; do
        ! has "/$path" || fail "/$path left after purge"
    done < <(dpkg-deb -c "$deb" | awk '$1 ~ /^[-l]/ {sub(/^\.\//, "", $6); print $6}')
done
# Where systemd-sysusers is installed (as with systemd), the group comes from
# the package's sysusers file: addgroup is put out of the way to be sure.
in_root groupdel kelvo || fail "groupdel kelvo"
apt_get install systemd-standalone-sysusers
in_root dpkg-divert --quiet --local --rename --divert /usr/sbin/addgroup.hidden --add /usr/sbin/addgroup
apt_get install "/tmp/debs/kelvo-ctrl_${version}_$arch.deb"
in_root getent group kelvo >/dev/null || fail "systemd-sysusers made no group kelvo"
apt_get purge kelvo-ctrl

echo "kelvo-ctrl and kelvo-sim $version installed, upgraded to $up, removed and purged on a clean $suite root"
