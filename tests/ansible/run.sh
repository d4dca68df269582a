#!/bin/bash
# The kelvo.ctrl collection end to end: built with ansible-galaxy, installed
# into a temporary path, every module rendered by ansible-doc, and the
# playbooks run by ansible-playbook inside kelvo-sim (the simulated driver,
# then none at all).
# Usage: tests/ansible/run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/kelvo-ansible-XXXXXX)
trap 'rm -rf "$work"' EXIT

export ANSIBLE_HOME="$work/home" ANSIBLE_LOCAL_TEMP="$work/home/tmp" ANSIBLE_REMOTE_TEMP="$work/home/tmp"
export ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0
export ANSIBLE_LOCALHOST_WARNING=False ANSIBLE_INVENTORY_UNPARSED_WARNING=False ANSIBLE_RETRY_FILES_ENABLED=False
# Only the collection installed from its tarball is found.
export ANSIBLE_COLLECTIONS_PATH="$work/collections"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

ansible-galaxy collection build "$src/ansible/ansible_collections/kelvo/ctrl" --output-path "$work" >/dev/null
tarball=$(echo "$work"/kelvo-ctrl-*.tar.gz)
[ -f "$tarball" ] || fail "no tarball built"
ansible-galaxy collection install --offline -p "$work/collections" "$tarball" >/dev/null 2>"$work/install.err" ||
    { cat "$work/install.err" >&2; fail "install"; }
ansible-galaxy collection list kelvo.ctrl 2>/dev/null | grep -q '^kelvo\.ctrl *0\.1\.0' || fail "not listed after install"

modules="kelvo_facts kelvo_settings kelvo_vm_property kelvo_card kelvo_firmware"
listed=$(ansible-doc -t module -l kelvo.ctrl)
for m in $modules; do
    grep -q "^kelvo\.ctrl\.$m " <<<"$listed" || fail "ansible-doc -l does not list $m"
    doc=$(ansible-doc -t module "kelvo.ctrl.$m") || fail "ansible-doc $m"
    for part in "> KELVO.CTRL.${m^^}" "OPTIONS (= is mandatory):" "kelvo_ctrl" "EXAMPLES:" "RETURN VALUES:"; do
        grep -qF -- "$part" <<<"$doc" || fail "ansible-doc $m lacks '$part'"
    done
done

run_playbook() {  # name, kelvo-sim options...
    local name=$1
    shift
    if ! "$build/kelvo-sim" run "$@" -- ansible-playbook -i localhost, --diff "$here/$name.yml" \
        -e "kelvo_ctrl_bin=$build/kelvo-ctrl" -e "trace=$work/trace" -e "workdir=$work" >"$work/$name.out" 2>&1; then
        cat "$work/$name.out"
        fail "playbook $name"
    fi
}

run_playbook modules --scenario "$here/fleet.json" --trace "$work/trace"
# --diff shows each setting before and after.
for line in '-    "max_device_util": 90,' '+    "max_device_util": 80,' '-    "state": "in_service"' '+    "state": "out_of_service"'; do
    grep -qF -- "$line" "$work/modules.out" || { cat "$work/modules.out"; fail "the diff lacks '$line'"; }
done
run_playbook absent --absent
echo "kelvo.ctrl: build, install, ansible-doc and playbooks passed"
