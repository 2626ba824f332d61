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
  - Health is kestrum-cli's own verdict (C(kestrum-cli health)); the module does not judge SMART
    attributes itself. A kestrum-cli without the C(health) command, a failed SMART read or a drive
    whose thresholds could not be read gives C(unknown).
  - Whether an update is available is asked with C(kestrum-cli update --check); without that option, or
    when the server cannot be asked, it is left null, never guessed. For the system drive it says that
    an update is offered, which is installed from boot media.
version_added: "4.7.0"
author: Kestrum developers (@kestrum)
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
              description:
                - C(passed), C(failed_in_past), C(failing) or C(unknown), from kestrum-cli's verdict
                  (C(passed), C(failedInPast), C(failing)).
                - C(unknown) also when kestrum-cli read no threshold page (its C(thresholdsRead) false).
              type: str
            health_attributes:
              description: The names of the attributes that decide the verdict (kestrum-cli's C(deciding)).
              type: list
              elements: str
            health_source:
              description: Where the verdict comes from; always C(health) (kestrum-cli health).
              type: str
            health_detail:
              description:
                - kestrum-cli's health object as it gives it (C(verdict), C(thresholdsRead), C(deciding),
                  C(temperatureC), C(lifeLeftPercent), C(powerOnHours), C(security)); when there is none,
                  the reason as text.
              type: raw
            update_available:
              description: The server offers newer firmware; null when it cannot be asked.
              type: bool
            offered_version:
              description: The version the server offers, when asked.
              type: str
            update_result:
              description:
                - kestrum-cli's C(update --check) result (C(update-available), C(up-to-date), C(no-release),
                  ...); null when it was not asked or could not tell (the server failed).
              type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.krv.kestrum.plugins.module_utils.kestrum_cli import (
    KestrumCli, check_update, drive_health)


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
        fact['health_attributes'] = h['attributes']
        fact['health_source'] = 'health'
        fact['health_detail'] = h['detail']
        fact['update_available'] = None
        fact['offered_version'] = None
        fact['update_result'] = None
        if can_check:
            entry, failed = check_update(cli, d['path'], ['--server', p['server']] if p['server'] else [])
            if entry:
                fact['update_available'] = bool(entry.get('updateAvailable'))
                fact['offered_version'] = entry.get('offeredVersion')
                fact['update_result'] = entry.get('result')
        drives.append(fact)
    facts = dict(cli_version=version.strip(), drives=drives,
                 healthy=all(d['health'] != 'failing' for d in drives))
    module.exit_json(changed=False, ansible_facts=dict(kestrum=facts))


if __name__ == '__main__':
    main()
