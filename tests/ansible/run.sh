#!/bin/bash
# The kelvo.ctrl collection end to end: built with ansible-galaxy, installed
# into a temporary path, every module rendered by ansible-doc, and the
# playbooks run by ansible-playbook inside kelvo-sim (the simulated driver,
# then none at all).
# Usage: tests/ansible/run.sh KELVO_CTRL KELVO_SIM (the programs under test)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
ctrl=$(realpath "$1")
sim=$(realpath "$2")
work=$(mktemp -d /tmp/kelvo-ansible-XXXXXX)
trap '[ -n "${KELVO_KEEP:-}" ] || rm -rf "$work"' EXIT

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
    if ! "$sim" run "$@" -- ansible-playbook -i localhost, --diff "$here/$name.yml" \
        -e "kelvo_ctrl_bin=$ctrl" -e "trace=$work/trace" -e "workdir=$work" >"$work/$name.out" 2>&1; then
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

# The collection README's fleet playbook on two hosts that see one simulated
# driver: the thresholds on both, then the firmware one host at a time. Card 4
# refuses the upload part-way, so the first host fails and the second is
# never flashed: one upload is announced, not two.
fleet="$work/fleet"
mkdir -p "$fleet"
sed -n '/^```yaml$/,/^```$/p' "$src/ansible/ansible_collections/kelvo/ctrl/README.md" | sed '1d;$d' >"$fleet/fleet.yml"
head -c 5000 /dev/zero >"$fleet/zolt6100-3.4.2.bin"
printf '%s\n' '[zolt_hosts]' 'hyv-001' 'hyv-002' '[zolt_hosts:vars]' \
    'ansible_connection=local' 'ansible_become=false' >"$fleet/inventory.ini"
/usr/bin/python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); del s["faults"]; json.dump(s, open(sys.argv[2], "w"))' \
    "$here/fleet.json" "$fleet/scenario.json"
status=0
PATH="$(dirname "$ctrl"):$PATH" "$sim" run --scenario "$fleet/scenario.json" --trace "$fleet/trace" -- \
    ansible-playbook -i "$fleet/inventory.ini" "$fleet/fleet.yml" -e "image=$fleet/image.bin" >"$fleet/out" 2>&1 || status=$?
check_fleet() {
    [ "$status" -eq 2 ] || return 1
    grep -q '^WRITE /kelvo/max_dev_util 2 "80"$' "$fleet/trace" || return 1
    grep -q '^WRITE /kelvo/max_activity_thresh 3 "250"$' "$fleet/trace" || return 1
    [ "$(grep -c '^WRITE /kelvo/vorn2_004/dmi/flash_ctrl 4 ' "$fleet/trace")" -eq 1 ] || return 1
    ! grep -q '^WRITE /kelvo/vorn2_003/dmi/' "$fleet/trace" || return 1
    grep -q '^hyv-001 .* failed=1 ' "$fleet/out" || return 1
}
check_fleet || { cat "$fleet/out"; fail "the fleet playbook (status $status)"; }
echo "kelvo.ctrl: build, install, ansible-doc and playbooks passed"
