#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: Kestrum developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: kestrum_facts
short_description: Gathers the host's KRV drives, their firmware and health
description:
  - Sets C(ansible_facts.kestrum) from C(kestrum-cli list) and, per drive, its health and whether the
    update server offers newer firmware.
  - Health is kestrum-cli's own verdict where it has a C(health) command, else it is read from the SMART
    attributes (a pre-failure attribute at or below its threshold is failing).
  - Whether an update is available is asked with C(kestrum-cli update --check); without that option it is
    left null, never guessed.
version_added: "4.7.1"
author: Kestrum developers
options:
  server:
    description: The update server to ask for updates (host or host:port); kestrum-cli's built-in one when left out.
    type: str
  check_updates:
    description: Ask the update server whether each drive has newer firmware.
    type: bool
    default: true
  cli:
    description: The kestrum-cli program on the host.
    type: str
    default: kestrum-cli
notes:
  - Changes nothing on the host; runs in check mode the same way.
'''

EXAMPLES = r'''
- name: Drives of every host
  krv.kestrum.kestrum_facts:
    server: updates.example.com

- name: Hosts with a failing drive
  ansible.builtin.debug:
    msg: "{{ ansible_facts.kestrum.drives | selectattr('health', 'equalto', 'failing') | map(attribute='path') }}"
'''

RETURN = r'''
ansible_facts:
  description: The facts set.
  returned: always
  type: dict
  contains:
    kestrum:
      description: The host's KRV drives.
      type: dict
      contains:
        cli_version:
          description: kestrum-cli's version line.
          type: str
        healthy:
          description: No drive is failing.
          type: bool
        drives:
          description: One entry per supported KRV drive, with the fields of kestrum-cli list.
          type: list
          elements: dict
          contains:
            path:
              description: Device path.
              type: str
            serial:
              description: Serial number.
              type: str
            firmware:
              description: Firmware revision.
              type: str
            system_drive:
              description: Holds the running system (updated from boot media only).
              type: bool
            health:
              description: C(passed), C(failed_in_past), C(failing) or C(unknown).
              type: str
            health_attributes:
              description: The attributes that decide the verdict.
              type: list
              elements: str
            update_available:
              description: The server offers newer firmware; null when it cannot be asked.
              type: bool
            offered_version:
              description: The version the server offers, when asked.
              type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.krv.kestrum.plugins.module_utils.kestrum_cli import (
    KestrumCli, drive_health)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            server=dict(type='str'),
            check_updates=dict(type='bool', default=True),
            cli=dict(type='str', default='kestrum-cli'),
        ),
        supports_check_mode=True,
    )
    p = module.params
    cli = KestrumCli(module)
    rc, version, err = module.run_command([cli.path(), '--version'], check_rc=False)
    can_check = p['check_updates'] and cli.supports('update', '--check')
    drives = []
    for d in cli.maker_drives():
        fact = dict(d)
        fact['system_drive'] = bool(d.get('systemDrive'))
        h = drive_health(cli, d['path'])
        fact['health'] = h.get('verdict') or 'unknown'
        fact['health_attributes'] = h.get('attributes', [])
        fact['health_source'] = h.get('source')
        fact['update_available'] = None
        fact['offered_version'] = None
        if can_check:
            args = ['update', d['path'], '--check'] + (['--server', p['server']] if p['server'] else [])
            crc, doc, cerr = cli.run(args)
            if doc is not None and 'updateAvailable' in doc:
                fact['update_available'] = bool(doc['updateAvailable'])
                fact['offered_version'] = doc.get('offeredVersion')
        drives.append(fact)
    facts = dict(cli_version=version.strip(), drives=drives,
                 healthy=all(d['health'] != 'failing' for d in drives))
    module.exit_json(changed=False, ansible_facts=dict(kestrum=facts))


if __name__ == '__main__':
    main()
