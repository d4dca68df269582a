#!/bin/bash
# ansible-test's sanity checks of the kelvo.ctrl collection, as far as they
# run offline with Debian's packages, on a copy of the collection (ansible-test
# writes into the tree it checks).
#
# ansible-test installs the pinned requirements of ansible-doc, import, pep8,
# pylint, runtime-metadata, validate-modules and yamllint into virtual
# environments with pip from the network; offline they cannot start. Of those,
# validate-modules, pep8 and yamllint are run here with ansible-test's own
# checkers and settings on Debian's voluptuous, pycodestyle and yamllint;
# ansible-doc is covered by run.sh. import, pylint and runtime-metadata do not
# run.
# Usage: tests/ansible/sanity.sh
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/kelvo-ansible-sanity-XXXXXX)
trap 'rm -rf "$work"' EXIT
export ANSIBLE_HOME="$work/home"
tree="$work/ansible_collections/kelvo/ctrl"
mkdir -p "$(dirname "$tree")"
cp -r "$src/ansible/ansible_collections/kelvo/ctrl" "$tree"
rm -rf "$tree/tests/output"
cd "$tree"

offline="action-plugin-docs changelog compile empty-init future-import-boilerplate ignores line-endings
metaclass-boilerplate no-assert no-basestring no-dict-iteritems no-dict-iterkeys no-dict-itervalues
no-get-exception no-illegal-filenames no-main-display no-smart-quotes no-unicode-literals pslint
replace-urlopen shebang shellcheck symlinks use-argspec-type-path use-compat-six"
args=()
for t in $offline; do args+=(--test "$t"); done
ansible-test sanity --python 3.11 --color no "${args[@]}"

checkers=/usr/lib/python3/dist-packages/ansible_test/_util/controller/sanity
python=/usr/bin/python3  # Debian's, with its voluptuous and yamllint

# validate-modules, with the collection's ignore file applied.
ANSIBLE_COLLECTIONS_PATH="$work" "$python" "$checkers/validate-modules/validate.py" --format json \
    --output "$work/validate.json" --arg-spec --collection ansible_collections/kelvo/ctrl \
    --collection-version 0.1.0 plugins/modules || true
"$python" - "$work/validate.json" tests/sanity/ignore-2.14.txt <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
ignored = set()
for line in open(sys.argv[2]):
    words = line.split('#')[0].split()
    if len(words) == 2 and words[1].startswith('validate-modules:'):
        ignored.add((words[0], words[1].split(':', 1)[1]))
left = [(path, m) for path, r in report.items() for m in r.get('errors', [])
        if (path, m['code']) not in ignored]
for path, m in left:
    print('validate-modules: %s: %s %s' % (path, m['code'], m['msg']))
sys.exit(1 if left else 0)
PY

# pep8: pycodestyle as ansible-test runs it.
pycodestyle --max-line-length 160 --config /dev/null \
    --ignore "$(grep -v '^#' "$checkers/pep8/current-ignore.txt" | paste -sd, -)" plugins

# yamllint: the YAML files and the modules' documentation blocks.
find . -name '*.yml' -o -name '*.py' | sed 's|^\./||' | sort | "$python" "$checkers/yamllint/yamllinter.py" \
    >"$work/yamllint.json"
"$python" -c 'import json, sys; m = json.load(open(sys.argv[1]))["messages"]; print(*m, sep="\n"); sys.exit(1 if m else 0)' \
    "$work/yamllint.json"
echo "kelvo.ctrl: sanity passed (offline set, validate-modules, pep8, yamllint)"
