#!/usr/bin/env bash
# Builds the Debian packages kelvo-ctrl and kelvo-sim from a configured and
# built tree, the way debhelper lays them out: each component installed
# under /usr and its programs stripped, units and udev rules moved under
# /lib and the defaults file under /etc as Debian 12 keeps them, the
# permissions of dh_fixperms, the maintainer scripts of packaging/, every file under /etc a
# conffile, Depends computed from the programs by dpkg-shlibdeps, the control
# file written by dpkg-gencontrol from packaging/control, then md5sums.
#
#   build-debs.sh BUILD_DIR OUT_DIR [VERSION]
#
# VERSION (default: the project's, which must be the changelog's) is for
# tests that need a package of a higher version from the same tree.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
pkgdir=$src/packaging
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

fail() {
    echo "build-debs: $*" >&2
    exit 1
}

project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
changelog_version=$(dpkg-parsechangelog -l "$pkgdir/changelog" -S Version)
[[ $project_version == "$changelog_version" ]] ||
    fail "the project's version ($project_version) is not the changelog's ($changelog_version)"
version=${3:-$project_version}

work=$(mktemp -d "$out/.build-debs.XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 022
mkdir "$work/debian"
cp "$pkgdir/control" "$pkgdir/changelog" "$work/debian/"

for pkg_comp in kelvo-ctrl:tools kelvo-sim:sim; do
    pkg=${pkg_comp%%:*} comp=${pkg_comp#*:}
    root=$work/debian/$pkg
    DESTDIR=$root cmake --install "$build" --prefix /usr --component "$comp" >"$work/install-$pkg.log" ||
        { cat "$work/install-$pkg.log" >&2; fail "installing $comp"; }
    # As dh_strip strips a program.
    strip --remove-section=.comment --remove-section=.note "$root"/usr/bin/*
    for dir in lib/systemd lib/udev; do
        if [[ -d $root/usr/$dir ]]; then
            mkdir -p "$root/lib"
            mv "$root/usr/$dir" "$root/$dir"
        fi
    done
    if [[ -d $root/usr/etc ]]; then mv "$root/usr/etc" "$root/etc"; fi
    find "$root" -depth -type d -empty -delete

    find "$root" -type d -exec chmod 0755 {} +
    find "$root" -type f -exec chmod 0644 {} +
    chmod 0755 "$root"/usr/bin/*

    mkdir -m 0755 "$root/DEBIAN"
    for script in preinst postinst prerm postrm; do
        if [[ -f $pkgdir/$pkg.$script ]]; then install -m 0755 "$pkgdir/$pkg.$script" "$root/DEBIAN/$script"; fi
    done
    if [[ -d $root/etc ]]; then
        (cd "$root" && find etc -type f | LC_ALL=C sort | sed 's#^#/#') >"$root/DEBIAN/conffiles"
    fi

    (cd "$work" && dpkg-shlibdeps -T"debian/$pkg.substvars" "$root"/usr/bin/*) ||
        fail "dpkg-shlibdeps for $pkg"
    (cd "$work" && dpkg-gencontrol -p"$pkg" -v"$version" -P"debian/$pkg" -T"debian/$pkg.substvars" \
        -Vmisc:Depends= -fdebian/files) || fail "dpkg-gencontrol for $pkg"
    (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
        >"$root/DEBIAN/md5sums"
    chmod 0644 "$root"/DEBIAN/{control,md5sums}
    dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null || fail "dpkg-deb for $pkg"
done
arch=$(dpkg --print-architecture)
echo "$out/kelvo-ctrl_${version}_$arch.deb"
echo "$out/kelvo-sim_${version}_$arch.deb"
