#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 The kelvo-ctrl developers
# MIT License (see LICENSE in the kelvo-ctrl source tree)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kelvo_firmware
short_description: Flash a firmware image to a ZOLT6100 card
description:
  - Uploads a firmware image file of the managed host to a card's flash with
    C(kelvo-ctrl -d CARD -F IMAGE --json). The card is named by its number or
    its serial number.
  - With I(version), a card whose firmware build already matches is left
    alone. Without it the image is flashed on every run.
  - A failed upload fails with the tool's message; C(changed) then says
    whether any part of the upload was written.
version_added: 0.1.0
extends_documentation_fragment:
  - kelvo.ctrl.kelvo_ctrl
author:
  - kelvo-ctrl developers (!UNKNOWN)
options:
  card:
    description:
      - The card's number (the N of vorn2_bus_N). kelvo-ctrl flashes no card
        numbered 0.
    type: int
  serial:
    description: The card's serial number, instead of I(card).
    type: str
  image:
    description: The image file on the managed host (copy it there first).
    type: path
    required: true
  version:
    description:
      - The firmware build the image holds. The card matches when its firmware
        build text (C(fw_build_info) of C(kelvo-ctrl -I --json)) is this text
        or has it as one of its blank-separated words, so C(3.4.2) matches
        C(ZOLT6100 FW 3.4.2 build 2211 (2016-03-08)).
    type: str
notes:
  - Check mode runs C(kelvo-ctrl -F IMAGE --dry-run), which checks the image
    and the card and writes nothing, and reports the flash it would make.
  - To flash a fleet one host at a time and stop at the first failure, run
    the task in a play with C(serial=1) and C(max_fail_percentage=0) (see
    the collection's README).
'''

EXAMPLES = r'''
- name: Firmware 3.4.2 on card ZT61-004417
  kelvo.ctrl.kelvo_firmware:
    serial: ZT61-004417
    image: /var/tmp/zolt6100-3.4.2.bin
    version: 3.4.2
'''

RETURN = r'''
firmware:
  description: The card's firmware build text before the run, when I(version) was given.
  returned: when version is given
  type: str
  sample: ZOLT6100 FW 3.4.2 build 2211 (2016-03-08)
card:
  description: The number of the card.
  returned: success
  type: int
  sample: 3
commands:
  description: The kelvo-ctrl arguments of the flash made (in check mode, that would be made).
  returned: always
  type: list
  elements: list
  sample: [["-d", "3", "-F", "/var/tmp/zolt6100-3.4.2.bin"]]
msg:
  description: The failure, in the tool's words.
  returned: failure
  type: str
  sample: Cannot write flash chunk of (2048) bytes!
code_name:
  description: The failure's code name (C(VORN_ERR_...)), when it has one.
  returned: failure
  type: str
errno_name:
  description: The errno name of the failed system call, when it is known.
  returned: failure
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvo.ctrl.plugins.module_utils.kelvo_ctrl import (
    CARD_ARGUMENT_SPEC, CARD_MUTUALLY_EXCLUSIVE, CARD_REQUIRED_ONE_OF, KelvoCtrl, KelvoError, argument_spec)


def matches(build, version):
    build = (build or '').strip()
    version = version.strip()
    return build == version or version in build.split()


def main():
    spec = dict(CARD_ARGUMENT_SPEC)
    spec.update(image=dict(type='path', required=True), version=dict(type='str'))
    module = AnsibleModule(argument_spec=argument_spec(**spec), mutually_exclusive=CARD_MUTUALLY_EXCLUSIVE,
                           required_one_of=CARD_REQUIRED_ONE_OF, supports_check_mode=True)
    p = module.params
    kelvo = KelvoCtrl(module)
    pending = []
    result = dict(changed=False, commands=pending)
    try:
        number = kelvo.find_card(p['card'], p['serial'])['card']
        result['card'] = number
        flash = ['-d', str(number), '-F', p['image']]
        if p['version'] is not None:
            info = kelvo.run(['-I'])
            builds = [c.get('fw_build_info') for c in info.get('cards') or [] if c.get('card') == number]
            result['firmware'] = builds[0] if builds else None
            if builds and matches(builds[0], p['version']):
                if module._diff:
                    result['diff'] = dict(before=dict(firmware=builds[0]), after=dict(firmware=builds[0]))
                module.exit_json(**result)
        pending.append(flash)
        if module.check_mode:
            kelvo.run(flash + ['--dry-run'])
        else:
            kelvo.run(flash, write=True)
    except KelvoError as e:
        kelvo.fail(e, commands=pending)

    result['changed'] = True
    if module._diff:
        result['diff'] = dict(before=dict(firmware=result.get('firmware')),
                              after=dict(firmware='%s flashed from %s' % (p['version'] or 'an image', p['image'])))
    module.exit_json(**result)


if __name__ == '__main__':
    main()
