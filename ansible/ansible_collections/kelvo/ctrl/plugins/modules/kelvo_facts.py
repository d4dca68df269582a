#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 The kelvo-ctrl developers
# MIT License (see LICENSE in the kelvo-ctrl source tree)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kelvo_facts
short_description: The ZOLT6100 driver, its cards, VMs, sessions, displays and settings as facts
description:
  - Reads the driver, its cards, VMs, sessions and displays and the
    driver-wide settings through C(kelvo-ctrl --json) (C(-I), C(-V),
    C(--show-devices) and the getters) and returns them as
    C(ansible_facts.kelvo). Nothing is written.
  - The members of C(driver), C(cards), C(vm_summary), C(devices) and C(vms)
    are those of kelvo-ctrl's JSON documents (its C(docs/json/) schemas);
    C(settings) has the keys of the M(kelvo.ctrl.kelvo_settings) options.
version_added: 0.1.0
extends_documentation_fragment:
  - kelvo.ctrl.kelvo_ctrl
author:
  - kelvo-ctrl developers (!UNKNOWN)
options:
  gather_subset:
    description:
      - What to read - C(driver) (the driver section, the cards with their
        reset permission and the VM summary), C(vms), C(settings), or C(all).
    type: list
    elements: str
    choices: [all, driver, vms, settings]
    default: [all]
notes:
  - Supports check mode (it only reads).
  - A reading that kelvo-ctrl reports as failed (an unreadable card, no
    driver) fails the module with the tool's message.
'''

EXAMPLES = r'''
- name: Read the cards and settings
  kelvo.ctrl.kelvo_facts:

- name: Cards that are not in service
  ansible.builtin.debug:
    msg: "{{ ansible_facts.kelvo.cards | rejectattr('state', 'eq', 'IN_SERVICE') | map(attribute='card') | list }}"
'''

RETURN = r'''
ansible_facts:
  description: The facts.
  returned: success
  type: complex
  contains:
    kelvo:
      description: What was read.
      type: dict
      contains:
        driver:
          description: The driver section of C(-I) (build_info, display_manager_enabled, portrait_mode_enabled, max_resolution, max_displays).
          type: dict
          returned: with driver
        cards:
          description: The cards of C(-I), each with C(resets) (allowed or forbidden).
          type: list
          elements: dict
          returned: with driver
        devices:
          description: The cards of C(--show-devices) (card, state, part_info, part_number, serial_number).
          type: list
          elements: dict
          returned: with driver
        vm_summary:
          description: The VM counts of C(-I).
          type: dict
          returned: with driver
        vms:
          description: The VMs of C(-V), with their sessions and displays.
          type: list
          elements: dict
          returned: with vms
        settings:
          description:
            - The driver-wide settings (max_device_util, max_activity_threshold,
              encoder_thresholds, max_resolution, resolutions, portrait_mode,
              display_manager, default_log_level, max_displays).
          type: dict
          returned: with settings
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvo.ctrl.plugins.module_utils.kelvo_ctrl import (
    KelvoCtrl, KelvoError, argument_spec)


def read_settings(kelvo):
    util = kelvo.run(['--get-max-device-util'])
    activity = kelvo.run(['--get-max-activity-threshold'])
    thresholds = kelvo.run(['--get-encoder-mode-switch-thresholds'])
    res = kelvo.run(['--get-max-resolution'])
    disp_mgr = kelvo.run(['--query-display-manager'])
    level = kelvo.run(['--query-log-level'])
    current = res['current']
    selection = next((r['selection'] for r in res.get('resolutions') or []
                      if (r['width'], r['height']) == (current['width'], current['height'])), None)
    enc = dict(enable_kbps=thresholds.get('enable_kbps') or 0, disable_kbps=thresholds.get('disable_kbps') or 0)
    return dict(
        max_device_util=util['max_device_utilization'],
        max_activity_threshold=activity['max_activity_threshold'],
        encoder_thresholds=enc,
        max_resolution=dict(selection=selection, width=current['width'], height=current['height']),
        resolutions=res.get('resolutions') or [],
        portrait_mode=res['portrait_mode_enabled'],
        max_displays=res.get('max_displays'),
        display_manager=disp_mgr['display_manager_enabled'],
        default_log_level=level['default_log_level'],
    )


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            gather_subset=dict(type='list', elements='str', default=['all'],
                               choices=['all', 'driver', 'vms', 'settings']),
        ),
        supports_check_mode=True,
    )
    subset = set(module.params['gather_subset'])
    if 'all' in subset:
        subset = set(['driver', 'vms', 'settings'])
    kelvo = KelvoCtrl(module)
    facts = {}
    try:
        if 'driver' in subset:
            info = kelvo.run(['-I'])
            devices = kelvo.run(['--show-devices'])
            cards = []
            for c in info.get('cards') or []:
                c = dict(c)
                if c.get('card') is not None:
                    doc = kelvo.run(['-d', str(c['card']), '--query-reset-permission'])
                    c['resets'] = 'allowed' if doc['resets_allowed'] else 'forbidden'
                cards.append(c)
            facts.update(driver=info.get('driver'), cards=cards, vm_summary=info.get('vm_summary'),
                         devices=devices.get('cards') or [])
        if 'vms' in subset:
            facts['vms'] = kelvo.run(['-V']).get('vms') or []
        if 'settings' in subset:
            facts['settings'] = read_settings(kelvo)
    except KelvoError as e:
        kelvo.fail(e)
    module.exit_json(changed=False, ansible_facts=dict(kelvo=facts))


if __name__ == '__main__':
    main()
