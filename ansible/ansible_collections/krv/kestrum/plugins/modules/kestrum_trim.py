#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: Kestrum developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: kestrum_trim
short_description: Sends TRIM for the free space of KRV drives' volumes
description:
  - Runs C(kestrum-cli trim) for one drive or for every supported KRV drive that supports TRIM.
  - TRIM discards free space only; it never touches data in use. C(changed) is true for each drive whose
    volumes were trimmed.
  - In check mode nothing is sent; the drives that would be trimmed are reported.
version_added: "4.7.0"
author: Kestrum developers (@kestrum)
options:
  device:
    description: The drive (a device path). Every supported KRV drive with TRIM when left out.
    type: str
  cli:
    description: The kestrum-cli program on the host.
    type: str
    default: kestrum-cli
'''

EXAMPLES = r'''
- name: Weekly TRIM of the KRV drives
  krv.kestrum.kestrum_trim:
'''

RETURN = r'''
trimmed:
  description: The device paths of the drives trimmed (or that would be, in check mode).
  returned: always
  type: list
  elements: str
skipped:
  description: Drives left out because they do not support TRIM.
  returned: always
  type: list
  elements: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.krv.kestrum.plugins.module_utils.kestrum_cli import KestrumCli, select_drives


def main():
    module = AnsibleModule(
        argument_spec=dict(device=dict(type='str'), cli=dict(type='str', default='kestrum-cli')),
        supports_check_mode=True,
    )
    cli = KestrumCli(module)
    trimmed, skipped = [], []
    for d in select_drives(cli, module.params['device']):
        info = cli.run_or_fail(['info', d['path']]).get('drive', {})
        if not info.get('trimSupported'):
            skipped.append(d['path'])
            continue
        if not module.check_mode:
            doc = cli.run_or_fail(['trim', d['path']], trimmed=trimmed)
            if doc.get('stopped'):
                module.fail_json(msg='TRIM of %s was stopped' % d['path'], changed=bool(trimmed), trimmed=trimmed)
        trimmed.append(d['path'])
    module.exit_json(changed=bool(trimmed), trimmed=trimmed, skipped=skipped)


if __name__ == '__main__':
    main()
