# -*- coding: utf-8 -*-
# Copyright (c) 2026 The kelvo-ctrl developers
# MIT License (see LICENSE in the kelvo-ctrl source tree)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The option and the behaviour every module of the collection shares.
    DOCUMENTATION = r'''
options:
  kelvo_ctrl:
    description:
      - The kelvo-ctrl program to run; a name without a slash is looked up on
        the PATH of the managed host.
    type: str
    default: kelvo-ctrl
notes:
  - The module runs C(kelvo-ctrl --json) on the managed host and reads its
    JSON documents only; it never opens C(/dev/kelvo) itself.
  - A failure carries the tool's message text (C(msg)), its code name
    (C(code_name)) and errno name (C(errno_name)) where the tool knows them,
    the command that failed, and C(changed) true only when a write was made
    before it (C(writes)).
'''
