#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 The kelvo-ctrl developers
# MIT License (see LICENSE in the kelvo-ctrl source tree)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kelvo_vm_property
short_description: A VM property of the ZOLT6100 driver, present with a value or absent
description:
  - Makes a property of one VM, or of the driver's own set, present with a
    value or absent, through C(kelvo-ctrl --json) (C(-O) to read, C(-P) to set,
    C(-X) to remove).
  - The property is read first and written only when it differs.
version_added: 0.1.0
extends_documentation_fragment:
  - kelvo.ctrl.kelvo_ctrl
author:
  - kelvo-ctrl developers (!UNKNOWN)
options:
  name:
    description: The property's name, one word (at most 31 characters).
    type: str
    required: true
  value:
    description: The value, 0 to 4294967295; required with I(state=present).
    type: int
  vm:
    description: The VM whose property it is; without it, the driver's own properties.
    type: str
  state:
    description: Whether the property is present with I(value) or absent.
    type: str
    choices: [present, absent]
    default: present
notes:
  - Check mode reads the properties and reports what would change without
    writing. With C(--diff) the property before and after is shown.
  - A VM the driver does not know fails with the tool's message.
'''

EXAMPLES = r'''
- name: Quality 70 for finance-01
  kelvo.ctrl.kelvo_vm_property:
    vm: finance-01
    name: quality
    value: 70

- name: No max_clients limit of the driver's own
  kelvo.ctrl.kelvo_vm_property:
    name: max_clients
    state: absent
'''

RETURN = r'''
property:
  description: The property after the run (in check mode, as it would be); I(value) null when absent.
  returned: success
  type: dict
  sample: {vm: finance-01, name: quality, value: 70}
commands:
  description: The kelvo-ctrl arguments of the write made (in check mode, that would be made).
  returned: always
  type: list
  elements: list
  sample: [["-P", "quality 70", "-v", "finance-01"]]
msg:
  description: The failure, in the tool's words.
  returned: failure
  type: str
code_name:
  description: The failure's code name (C(VORN_ERR_...)), when it has one.
  returned: failure
  type: str
errno_name:
  description: The errno name of the failed system call, when it is known.
  returned: failure
  type: str
'''

import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvo.ctrl.plugins.module_utils.kelvo_ctrl import (
    UINT32_MAX, KelvoCtrl, KelvoError, argument_spec, check_ranges)

# The driver keeps a property's name in a field of 32 bytes.
NAME_MAX = 31


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            name=dict(type='str', required=True),
            value=dict(type='int'),
            vm=dict(type='str'),
            state=dict(type='str', choices=['present', 'absent'], default='present'),
        ),
        required_if=[['state', 'present', ['value']]],
        supports_check_mode=True,
    )
    name, vm, state = module.params['name'], module.params['vm'], module.params['state']
    if not re.match(r'^\S{1,%d}$' % NAME_MAX, name):
        module.fail_json(msg='name must be one word of 1 to %d characters, as -P takes it (got %r)' % (NAME_MAX, name),
                         changed=False)
    check_ranges(module, [('value', 0, UINT32_MAX, '-P')])
    vm_args = ['-v', vm] if vm is not None else []

    kelvo = KelvoCtrl(module)
    pending = []
    try:
        doc = kelvo.run(['-O'] + vm_args)
        current = None
        for p in doc.get('properties') or []:
            if p.get('name') == name:
                current = p.get('value')
        wanted = module.params['value'] if state == 'present' else None
        if state == 'present' and current != wanted:
            pending.append(['-P', '%s %d' % (name, wanted)] + vm_args)
        elif state == 'absent' and current is not None:
            pending.append(['-X', name] + vm_args)
        if not module.check_mode:
            for args in pending:
                kelvo.run(args, write=True)
    except KelvoError as e:
        kelvo.fail(e, commands=pending)

    result = dict(changed=bool(pending), commands=pending, property=dict(vm=vm, name=name, value=wanted))
    if module._diff:
        result['diff'] = dict(before=dict(vm=vm, name=name, value=current), after=dict(vm=vm, name=name, value=wanted))
    module.exit_json(**result)


if __name__ == '__main__':
    main()
