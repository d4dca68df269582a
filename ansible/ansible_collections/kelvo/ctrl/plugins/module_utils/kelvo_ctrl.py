# -*- coding: utf-8 -*-
# Copyright (c) 2026 The kelvo-ctrl developers
# MIT License (see LICENSE in the kelvo-ctrl source tree)
"""Running kelvo-ctrl with --json for the kelvo.ctrl modules.

Every read and write of the modules goes through KelvoCtrl.run: one
kelvo-ctrl command, its one JSON document parsed, its failure turned into a
KelvoError that carries the tool's message text, code name and errno name.
The modules never read the tool's text output and never open /dev/kelvo.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

# The option every module takes: which kelvo-ctrl to run.
KELVO_CTRL_ARGUMENT_SPEC = dict(
    kelvo_ctrl=dict(type='str', default='kelvo-ctrl'),
)

# How a module names a card: by its number or by its serial number.
CARD_ARGUMENT_SPEC = dict(
    card=dict(type='int'),
    serial=dict(type='str'),
)
CARD_MUTUALLY_EXCLUSIVE = [['card', 'serial']]
CARD_REQUIRED_ONE_OF = [['card', 'serial']]

# The ranges kelvo-ctrl's options take (their number rules).
INT32_MAX = 2147483647
UINT32_MAX = 4294967295
THRESHOLD_MAX = 65535
LOG_LEVELS = {0: 'CRITICAL', 1: 'ERROR', 2: 'INFO', 3: 'DEBUG'}


class KelvoError(Exception):
    """A kelvo-ctrl run that failed, or a request the modules refuse."""

    def __init__(self, msg, code_name=None, errno_name=None, path=None, command=None,
                 exit_status=None, messages=None):
        super(KelvoError, self).__init__(msg)
        self.msg = msg
        self.code_name = code_name
        self.errno_name = errno_name
        self.path = path
        self.command = command
        self.exit_status = exit_status
        self.messages = messages or []

    def result(self):
        """The members a failed module result carries besides msg and changed."""
        return dict(code_name=self.code_name, errno_name=self.errno_name, path=self.path,
                    command=self.command, exit_status=self.exit_status, messages=self.messages)


def _errno_name(value):
    # Format 1.0 gives a message's errno as its name ("EIO"); a number is
    # not a name.
    if isinstance(value, str) and value:
        return value
    return None


def _code_name(code, name):
    # A failure never reports "VORN_OK": a line without a code has none.
    if name is None or code == 0 or name == 'VORN_OK':
        return None
    return name


def failure_of(doc):
    """(text, code name, errno name, path) of a failed run's document.

    The `error` member (format 1.1) is the one failure that decided the exit
    status; a document without it (format 1.0) is read from its messages: the
    last ERROR or CRITICAL line is the command's own, and the code and errno
    come from the lines of the same failure.
    """
    error = doc.get('error')
    if isinstance(error, dict):
        errno_name = error.get('errno_name') or _errno_name(error.get('errno'))
        return (error.get('text') or '', _code_name(error.get('code'), error.get('code_name')),
                errno_name, error.get('path'))
    errors = [m for m in doc.get('messages') or [] if m.get('level') in ('ERROR', 'CRITICAL')]
    if not errors:
        return ('kelvo-ctrl exited with status %s' % doc.get('exit_status'), None, None, None)
    text = errors[-1].get('text') or ''
    code_name = None
    errno_name = None
    for m in reversed(errors):
        code_name = code_name or _code_name(m.get('code'), m.get('code_name'))
        errno_name = errno_name or _errno_name(m.get('errno'))
    return (text, code_name, errno_name, None)


class KelvoCtrl:
    """kelvo-ctrl on the managed host, for one module run."""

    def __init__(self, module):
        self.module = module
        name = module.params['kelvo_ctrl']
        if os.sep in name:
            if not os.access(name, os.X_OK):
                module.fail_json(msg='kelvo_ctrl %s is not an executable file' % name, changed=False)
            self.binary = name
        else:
            self.binary = module.get_bin_path(name, required=True)
        # The argument lists of the writes made, in order.
        self.writes = []

    @property
    def written(self):
        return bool(self.writes)

    def run(self, args, write=False):
        """The document of `kelvo-ctrl ARGS --json`, or a KelvoError.

        A run that writes is recorded in self.writes when the driver accepted
        at least one of its writes, also when the run failed later.
        """
        argv = [self.binary] + list(args) + ['--json']
        rc, out, err = self.module.run_command(argv)
        try:
            doc = json.loads(out)
        except ValueError:
            doc = None
        if not isinstance(doc, dict):
            raise KelvoError('kelvo-ctrl wrote no JSON document (status %d): %s' % (rc, err.strip()),
                             command=argv, exit_status=rc)
        if write and any(w.get('accepted') for w in doc.get('writes') or []):
            self.writes.append(list(args))
        if rc != 0 or doc.get('exit_status', 0) != 0:
            text, code_name, errno_name, path = failure_of(doc)
            raise KelvoError(text, code_name=code_name, errno_name=errno_name, path=path, command=argv,
                             exit_status=rc, messages=doc.get('messages') or [])
        return doc

    def find_card(self, card=None, serial=None):
        """The --show-devices record of the card named by number or serial.

        A number the listing lacks is given to the tool's own check (-d), so
        that an absent card fails with its refusal.
        """
        cards = self.run(['--show-devices']).get('cards') or []
        if card is not None:
            for c in cards:
                if c.get('card') == card:
                    return c
            self.run(['-d', str(card), '--show-devices'])
            raise KelvoError('Card %d is not in the devices listing' % card)
        found = [c for c in cards if c.get('serial_number') == serial]
        if len(found) == 1:
            return found[0]
        listed = ', '.join('%s (card %s)' % (c.get('serial_number'), c.get('card')) for c in cards) or 'none'
        if not found:
            raise KelvoError('No card has the serial number %s; the driver lists: %s' % (serial, listed))
        raise KelvoError('Several cards have the serial number %s: %s' % (serial, listed))

    def fail(self, error, **result):
        """Ends the module with the failure; changed only when a write was made."""
        merged = error.result()
        merged.update(result)
        merged['writes'] = self.writes
        self.module.fail_json(msg=error.msg, changed=self.written, **merged)


def argument_spec(**specs):
    """The module's own options with kelvo_ctrl added."""
    spec = dict(KELVO_CTRL_ARGUMENT_SPEC)
    spec.update(specs)
    return spec


def check_ranges(module, ranges):
    """Refuses, before anything runs, a number outside the tool's range.

    ranges: (option path, low, high, what takes it), a path naming a
    sub-option as "parent.child"; an option not given is not checked.
    """
    for path, low, high, taker in ranges:
        value = module.params
        for part in path.split('.'):
            value = value.get(part) if isinstance(value, dict) else None
        if value is None:
            continue
        if not low <= value <= high:
            module.fail_json(msg='%s must be from %d to %d, as %s takes it (got %d)' % (path, low, high, taker, value),
                             changed=False)
