#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 The kelvo-ctrl developers
# MIT License (see LICENSE in the kelvo-ctrl source tree)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kelvo_card
short_description: A ZOLT6100 card in or out of service, its reset permission, and a reset
description:
  - Puts a card in service or takes it out of service (C(kelvo-ctrl -e), C(-x)),
    allows or forbids its resets (C(-a), C(-b)) and resets it (C(-r)), each
    through C(kelvo-ctrl --json). The card is named by its number or its
    serial number.
  - The state and the reset permission are read first and written only when
    they differ. A reset is an action, made every time I(reset=true).
  - The driver refuses a reset while the card's resets are forbidden. With
    I(reset=true) the module reads the permission first. When resets are
    allowed the card is reset. When they are forbidden, the module fails
    before writing anything, unless I(resets) is given - with
    I(resets=allowed) resets are allowed and stay allowed, with
    I(resets=forbidden) they are allowed for this one reset and forbidden
    again right after it.
  - The reset comes first, then the reset permission, then the state, which
    is compared with the card's state after the reset.
version_added: 0.1.0
extends_documentation_fragment:
  - kelvo.ctrl.kelvo_ctrl
author:
  - kelvo-ctrl developers (!UNKNOWN)
options:
  card:
    description: The card's number (the N of vorn2_bus_N, as C(kelvo-ctrl --show-devices) lists it).
    type: int
  serial:
    description: The card's serial number, instead of I(card).
    type: str
  state:
    description: In service or out of service.
    type: str
    choices: [in_service, out_of_service]
  resets:
    description: Whether the card's resets are allowed or forbidden after the run.
    type: str
    choices: [allowed, forbidden]
  reset:
    description: Reset the card.
    type: bool
    default: false
notes:
  - Check mode reads the card and reports what would change without writing;
    the state after a reset is then taken to be the state before it.
  - A card number the driver does not list fails with the tool's refusal.
'''

EXAMPLES = r'''
- name: Card ZT61-004417 out of service
  kelvo.ctrl.kelvo_card:
    serial: ZT61-004417
    state: out_of_service

- name: Reset card 3, leave its resets forbidden, and put it in service
  kelvo.ctrl.kelvo_card:
    card: 3
    reset: true
    resets: forbidden
    state: in_service
'''

RETURN = r'''
card:
  description: The card after the run (in check mode, as it would be).
  returned: success
  type: dict
  sample: {card: 3, serial_number: ZT61-004417, state: in_service, state_text: IN_SERVICE, resets: forbidden}
commands:
  description: The kelvo-ctrl arguments of each write made (in check mode, that would be made).
  returned: always
  type: list
  elements: list
  sample: [["-d", "3", "-a"], ["-d", "3", "-r"], ["-d", "3", "-b"]]
msg:
  description: The failure, in the tool's words.
  returned: failure
  type: str
  sample: Invalid device number specified!
code_name:
  description: The failure's code name (C(VORN_ERR_...)), when it has one.
  returned: failure
  type: str
errno_name:
  description: The errno name of the failed system call, when it is known.
  returned: failure
  type: str
  sample: EPERM
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvo.ctrl.plugins.module_utils.kelvo_ctrl import (
    CARD_ARGUMENT_SPEC, CARD_MUTUALLY_EXCLUSIVE, CARD_REQUIRED_ONE_OF, KelvoCtrl, KelvoError, argument_spec)

STATES = {'IN_SERVICE': 'in_service', 'OUT_OF_SERVICE': 'out_of_service'}
STATE_ARGS = {'in_service': '-e', 'out_of_service': '-x'}


def card_view(record, resets):
    text = record.get('state')
    view = dict(card=record.get('card'), serial_number=record.get('serial_number'),
                state=STATES.get(text, text), state_text=text)
    if resets is not None:
        view['resets'] = resets
    return view


def main():
    spec = dict(CARD_ARGUMENT_SPEC)
    spec.update(
        state=dict(type='str', choices=['in_service', 'out_of_service']),
        resets=dict(type='str', choices=['allowed', 'forbidden']),
        reset=dict(type='bool', default=False),
    )
    module = AnsibleModule(argument_spec=argument_spec(**spec), mutually_exclusive=CARD_MUTUALLY_EXCLUSIVE,
                           required_one_of=CARD_REQUIRED_ONE_OF, supports_check_mode=True)
    p = module.params
    kelvo = KelvoCtrl(module)
    pending = []

    def write(args):
        pending.append(args)
        if not module.check_mode:
            kelvo.run(args, write=True)

    before = after = None
    try:
        record = kelvo.find_card(p['card'], p['serial'])
        d = ['-d', str(record['card'])]
        resets_now = None
        if p['reset'] or p['resets'] is not None:
            doc = kelvo.run(d + ['--query-reset-permission'])
            resets_now = 'allowed' if doc['resets_allowed'] else 'forbidden'
        before = card_view(record, resets_now)
        resets = resets_now
        if p['reset']:
            if resets == 'forbidden':
                if p['resets'] is None:
                    raise KelvoError('Resets of card %d are forbidden, and the driver refuses a reset until they '
                                     'are allowed: give resets=allowed, or resets=forbidden to allow this one '
                                     'reset only' % record['card'])
                write(d + ['-a'])
                resets = 'allowed'
            write(d + ['-r'])
            if not module.check_mode:
                record = kelvo.find_card(record['card'])
        if p['resets'] is not None and p['resets'] != resets:
            write(d + (['-a'] if p['resets'] == 'allowed' else ['-b']))
            resets = p['resets']
        state = STATES.get(record.get('state'))
        if p['state'] is not None and p['state'] != state:
            write(d + [STATE_ARGS[p['state']]])
            record = dict(record, state={v: k for k, v in STATES.items()}[p['state']])
        after = card_view(record, resets)
    except KelvoError as e:
        kelvo.fail(e, commands=pending)

    result = dict(changed=bool(pending), commands=pending, card=after)
    if module._diff:
        result['diff'] = dict(before=before, after=after)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
