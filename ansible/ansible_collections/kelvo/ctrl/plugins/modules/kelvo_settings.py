#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 The kelvo-ctrl developers
# MIT License (see LICENSE in the kelvo-ctrl source tree)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kelvo_settings
short_description: Driver-wide settings of the ZOLT6100 driver
description:
  - Sets any of the driver-wide settings of the ZOLT6100 driver through
    C(kelvo-ctrl --json), among them the maximum device utilisation, the maximum
    activity threshold, the encoder mode-switch thresholds, the maximum resolution,
    portrait mode, the display manager and the driver's default log level.
  - Reads each setting given, writes only those that differ from the wanted
    value, and reports every difference in the diff. Settings not given are
    neither read nor written.
  - The settings belong to the driver as a whole, not to one card.
  - Numbers outside the ranges kelvo-ctrl takes are refused before anything
    runs.
version_added: 0.1.0
extends_documentation_fragment:
  - kelvo.ctrl.kelvo_ctrl
author:
  - kelvo-ctrl developers (!UNKNOWN)
options:
  max_device_util:
    description:
      - The maximum device utilisation (C(--set-max-device-util)), 0 to
        2147483647.
    type: int
  max_activity_threshold:
    description:
      - The maximum activity threshold (C(--set-max-activity-threshold)), 0 to
        2147483647.
    type: int
  encoder_thresholds:
    description:
      - The client capability thresholds, in kbps, at which the encoder mode is
        switched (C(--set-encoder-mode-switch-thresholds)). Both are set
        together; 0 and 0 means no thresholds.
    type: dict
    suboptions:
      enable_kbps:
        description: The enable threshold, 0 to 65535.
        type: int
        required: true
      disable_kbps:
        description: The disable threshold, 0 to 65535.
        type: int
        required: true
  max_resolution:
    description:
      - The maximum resolution in force, either by its selection number in the
        driver's list (C(--set-max-resolution), 1 to 4) or by the width and
        height of a listed resolution, whose selection is then written.
      - A selection or size that the driver does not list fails before
        anything is written.
    type: dict
    suboptions:
      selection:
        description: The selection number, 1 to 4.
        type: int
      width:
        description: The width in pixels of a listed resolution; needs I(height).
        type: int
      height:
        description: The height in pixels of a listed resolution; needs I(width).
        type: int
  portrait_mode:
    description: Portrait mode on or off (C(--enable-portrait-mode), C(--disable-portrait-mode)).
    type: bool
  display_manager:
    description: The display manager on or off (C(-D)).
    type: bool
  default_log_level:
    description:
      - The driver's default log level (C(-L)) - 0 CRITICAL, 1 ERROR, 2 INFO,
        3 DEBUG.
    type: int
    choices: [0, 1, 2, 3]
notes:
  - Check mode reads the settings and reports what would change without
    writing. With C(--diff) the values before and after are shown.
  - The settings are written in the order of the options above; when a write
    fails the module fails with the tool's message, and C(changed) says
    whether an earlier write was made.
requirements:
  - kelvo-ctrl with the C(--query-display-manager) and C(--query-log-level)
    getters on the managed host
'''

EXAMPLES = r'''
- name: The same thresholds on every host
  kelvo.ctrl.kelvo_settings:
    max_device_util: 80
    max_activity_threshold: 250
    encoder_thresholds:
      enable_kbps: 300
      disable_kbps: 200

- name: 2560x1600 at most, portrait mode off, INFO logging
  kelvo.ctrl.kelvo_settings:
    max_resolution:
      width: 2560
      height: 1600
    portrait_mode: false
    default_log_level: 2
'''

RETURN = r'''
settings:
  description: The settings given, as they are after the run (in check mode, as they would be).
  returned: success
  type: dict
  sample:
    max_device_util: 80
    encoder_thresholds: {enable_kbps: 300, disable_kbps: 200}
    max_resolution: {selection: 2, width: 2560, height: 1600}
    display_manager: true
commands:
  description: The kelvo-ctrl arguments of each write made (in check mode, that would be made).
  returned: always
  type: list
  elements: list
  sample: [["--set-max-device-util", "80"]]
diff:
  description: The settings that were given, before and after.
  returned: when run with --diff
  type: dict
msg:
  description: The failure, in the tool's words.
  returned: failure
  type: str
  sample: Unable to set max. device utilization!
code_name:
  description: The failure's code name (C(VORN_ERR_...)), when it has one.
  returned: failure
  type: str
  sample: VORN_ERR_IO
errno_name:
  description: The errno name of the failed system call, when it is known.
  returned: failure
  type: str
  sample: EPERM
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvo.ctrl.plugins.module_utils.kelvo_ctrl import (
    INT32_MAX, THRESHOLD_MAX, KelvoCtrl, KelvoError, argument_spec, check_ranges)


def _thresholds(doc):
    if not doc.get('thresholds_set'):
        return dict(enable_kbps=0, disable_kbps=0)
    return dict(enable_kbps=doc['enable_kbps'], disable_kbps=doc['disable_kbps'])


def _resolution_now(doc):
    cur = doc['current']
    selection = None
    for r in doc.get('resolutions') or []:
        if (r['width'], r['height']) == (cur['width'], cur['height']):
            selection = r['selection']
            break
    return dict(selection=selection, width=cur['width'], height=cur['height'])


def _resolution_wanted(want, doc):
    listed = doc.get('resolutions') or []
    offered = ', '.join('%d) %dx%d' % (r['selection'], r['width'], r['height']) for r in listed)
    for r in listed:
        if want.get('selection') == r['selection'] or (want.get('selection') is None and
                                                       (want['width'], want['height']) == (r['width'], r['height'])):
            return dict(selection=r['selection'], width=r['width'], height=r['height'])
    asked = 'selection %d' % want['selection'] if want.get('selection') is not None else \
        '%dx%d' % (want['width'], want['height'])
    raise KelvoError('The driver does not list the maximum resolution %s; it lists %s' % (asked, offered or 'none'))


# Each setting: its getter, the value read from the getter's document, the
# value wanted (from the option and the document) and the setter's arguments.
SETTINGS = [
    ('max_device_util', ['--get-max-device-util'],
     lambda doc: doc['max_device_utilization'], lambda want, doc: want,
     lambda v: ['--set-max-device-util', str(v)]),
    ('max_activity_threshold', ['--get-max-activity-threshold'],
     lambda doc: doc['max_activity_threshold'], lambda want, doc: want,
     lambda v: ['--set-max-activity-threshold', str(v)]),
    ('encoder_thresholds', ['--get-encoder-mode-switch-thresholds'],
     _thresholds, lambda want, doc: dict(enable_kbps=want['enable_kbps'], disable_kbps=want['disable_kbps']),
     lambda v: ['--set-encoder-mode-switch-thresholds', '%d %d' % (v['enable_kbps'], v['disable_kbps'])]),
    ('max_resolution', ['--get-max-resolution'],
     _resolution_now, _resolution_wanted,
     lambda v: ['--set-max-resolution', str(v['selection'])]),
    ('portrait_mode', ['--get-max-resolution'],
     lambda doc: doc['portrait_mode_enabled'], lambda want, doc: want,
     lambda v: ['--enable-portrait-mode' if v else '--disable-portrait-mode']),
    ('display_manager', ['--query-display-manager'],
     lambda doc: doc['display_manager_enabled'], lambda want, doc: want,
     lambda v: ['-D', '1' if v else '0']),
    ('default_log_level', ['--query-log-level'],
     lambda doc: doc['default_log_level'], lambda want, doc: want,
     lambda v: ['-L', str(v)]),
]


def differs(name, before, after):
    if name == 'max_resolution':
        return (before['width'], before['height']) != (after['width'], after['height'])
    return before != after


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            max_device_util=dict(type='int'),
            max_activity_threshold=dict(type='int'),
            encoder_thresholds=dict(type='dict', options=dict(
                enable_kbps=dict(type='int', required=True),
                disable_kbps=dict(type='int', required=True),
            )),
            max_resolution=dict(
                type='dict',
                options=dict(selection=dict(type='int'), width=dict(type='int'), height=dict(type='int')),
                mutually_exclusive=[['selection', 'width'], ['selection', 'height']],
                required_together=[['width', 'height']],
                required_one_of=[['selection', 'width']],
            ),
            portrait_mode=dict(type='bool'),
            display_manager=dict(type='bool'),
            default_log_level=dict(type='int', choices=[0, 1, 2, 3]),
        ),
        supports_check_mode=True,
    )
    check_ranges(module, [
        ('max_device_util', 0, INT32_MAX, '--set-max-device-util'),
        ('max_activity_threshold', 0, INT32_MAX, '--set-max-activity-threshold'),
        ('encoder_thresholds.enable_kbps', 0, THRESHOLD_MAX, '--set-encoder-mode-switch-thresholds'),
        ('encoder_thresholds.disable_kbps', 0, THRESHOLD_MAX, '--set-encoder-mode-switch-thresholds'),
        ('max_resolution.selection', 1, 4, '--set-max-resolution'),
        ('max_resolution.width', 0, INT32_MAX, 'the resolution list'),
        ('max_resolution.height', 0, INT32_MAX, 'the resolution list'),
    ])

    kelvo = KelvoCtrl(module)
    documents = {}
    before, after, pending = {}, {}, []
    try:
        for name, getter, read, wanted, setter in SETTINGS:
            want = module.params[name]
            if want is None:
                continue
            key = tuple(getter)
            if key not in documents:
                documents[key] = kelvo.run(getter)
            doc = documents[key]
            before[name] = read(doc)
            after[name] = wanted(want, doc)
            if differs(name, before[name], after[name]):
                pending.append(setter(after[name]))
            else:
                after[name] = before[name]
        if not module.check_mode:
            for args in pending:
                kelvo.run(args, write=True)
    except KelvoError as e:
        kelvo.fail(e, commands=pending)

    result = dict(changed=bool(pending), settings=after, commands=pending)
    if module._diff:
        result['diff'] = dict(before=before, after=after)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
