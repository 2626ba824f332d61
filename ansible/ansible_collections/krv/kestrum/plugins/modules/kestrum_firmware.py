#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: Kestrum developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: kestrum_firmware
short_description: Brings the firmware of KRV drives to the latest or a given version
description:
  - Updates the firmware of the host's KRV drives with C(kestrum-cli update), one drive after the other,
    and stops at the first drive whose update fails.
  - The drive that holds the running system is never flashed in place; it is reported with
    C(needs_boot_media) set, as C(kestrum-cli boot-media) builds the medium that updates it.
  - C(changed) is true only when a drive was flashed and reports the new firmware.
  - Check mode asks C(kestrum-cli update --check) of each drive what an update would do and writes
    nothing; C(changed) then says that some drive would be flashed. A kestrum-cli without that option
    makes check mode fail rather than guess.
  - Where kestrum-cli has C(update --check), the system drive is asked too and named in
    C(needs_boot_media) only when an update is offered for it; without it, the system drive is always named.
version_added: "4.7.0"
author: Kestrum developers (@kestrum)
options:
  device:
    description: The drive to update (a device path). All the host's supported KRV drives when left out.
    type: str
  serial:
    description: The drive to update, by its serial number.
    type: str
  state:
    description:
      - C(latest) takes the latest release the update server offers for each drive.
      - C(version) takes I(version) from the server folder I(folder); a drive that has it already is left alone.
    type: str
    choices: [latest, version]
    default: latest
  version:
    description: The firmware revision wanted, with I(state=version).
    type: str
  folder:
    description: The update server's folder that holds I(version), with I(state=version).
    type: str
  server:
    description: The update server (host or host:port, http:// or https://); kestrum-cli's built-in one when left out.
    type: str
  allow_downgrade:
    description: Go on when the offered image is older than the drive's firmware.
    type: bool
    default: false
  cli:
    description: The kestrum-cli program on the host.
    type: str
    default: kestrum-cli
notes:
  - Runs as root on the host; kestrum-cli takes a lock per drive, so a second run on the same drive is refused.
  - Content without a signed manifest is used only where the host's settings allow it; the result says so in
    C(unsigned_content).
seealso:
  - module: krv.kestrum.kestrum_facts
'''

EXAMPLES = r'''
- name: Latest firmware on every KRV drive, from the site's mirror
  krv.kestrum.kestrum_firmware:
    server: updates.example.com

- name: One drive to a given version
  krv.kestrum.kestrum_firmware:
    serial: KRV0S10001287
    state: version
    version: "3.13"
    folder: 3E31A0_3.13
    server: updates.example.com
'''

RETURN = r'''
drives:
  description: One entry per drive considered, in order, up to and including the first that failed.
  returned: always
  type: list
  elements: dict
  contains:
    device:
      description: The drive's device path.
      type: str
    serial:
      description: The drive's serial number.
      type: str
    before:
      description: The firmware revision before.
      type: str
    after:
      description: The firmware revision after (the one that would be written, in check mode).
      type: str
    changed:
      description: Whether this drive was (or, in check mode, would be) flashed.
      type: bool
    needs_boot_media:
      description: The drive holds the running system and is updated from boot media instead.
      type: bool
    power_cycle:
      description: The drive must be power-cycled before the new firmware runs.
      type: bool
    destructive:
      description: The offered release erases the drive (kestrum-cli refuses it without its own consent).
      type: bool
    result:
      description:
        - C(updated), C(up-to-date), or kestrum-cli's C(update --check) result for the drive
          (C(update-available), C(up-to-date), C(older-offered), C(not-comparable), C(no-release),
          C(not-supported), ...); null for a drive the run did not get to judge.
      type: str
    message:
      description: kestrum-cli's message for the drive (its reason, from C(update --check)).
      type: str
flashed:
  description: The device paths of the drives that were flashed (that would be, in check mode).
  returned: always
  type: list
  elements: str
needs_boot_media:
  description: The device paths of system drives that need boot media to be updated.
  returned: always
  type: list
  elements: str
failed_device:
  description: The drive whose update failed; the drives after it were not touched.
  returned: failure
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.krv.kestrum.plugins.module_utils.kestrum_cli import (
    KestrumCli, EXIT_OK, check_update, select_drives)


def source_args(p):
    args = []
    if p['state'] == 'version':
        args += ['--folder', p['folder']]
    if p['server']:
        args += ['--server', p['server']]
    elif p['state'] == 'latest':
        args += ['--server']
    if p['allow_downgrade']:
        args.append('--allow-downgrade')
    return args


def main():
    module = AnsibleModule(
        argument_spec=dict(
            device=dict(type='str'),
            serial=dict(type='str'),
            state=dict(type='str', default='latest', choices=['latest', 'version']),
            version=dict(type='str'),
            folder=dict(type='str'),
            server=dict(type='str'),
            allow_downgrade=dict(type='bool', default=False),
            cli=dict(type='str', default='kestrum-cli'),
        ),
        mutually_exclusive=[('device', 'serial')],
        required_if=[('state', 'version', ('version', 'folder'))],
        supports_check_mode=True,
    )
    p = module.params
    cli = KestrumCli(module)
    can_check = cli.supports('update', '--check')
    if module.check_mode and not can_check:
        module.fail_json(msg='check mode needs kestrum-cli update --check, which this kestrum-cli does not have')
    drives = select_drives(cli, p['device'], p['serial'])
    results, flashed, boot_media = [], [], []
    for d in drives:
        r = dict(device=d['path'], serial=d.get('serial'), before=d.get('firmware'), after=d.get('firmware'),
                 changed=False, needs_boot_media=False, power_cycle=False, destructive=False, result=None,
                 message='')
        results.append(r)
        if p['state'] == 'version' and d.get('firmware') == p['version']:
            r['message'] = 'already at %s' % p['version']
            r['result'] = 'up-to-date'
            continue
        if module.check_mode or (d.get('systemDrive') and can_check):
            # What an update would do, asked of kestrum-cli; nothing is written. The
            # system drive is asked too, so that it is named only when it has an update.
            entry, failed = check_update(cli, d['path'], source_args(p))
            if failed and not module.check_mode:
                # Whether or not the system drive has an update, it is never flashed here.
                entry = dict(updateAvailable=True, bootMedia=True)
            elif failed:
                cli.fail(['update', d['path'], '--check'], *failed, changed=False, drives=results,
                         flashed=flashed, needs_boot_media=boot_media, failed_device=d['path'])
            r['result'] = entry.get('result')
            r['message'] = entry.get('reason') or ''
            r['destructive'] = bool(entry.get('destructive'))
            r['power_cycle'] = bool(entry.get('powerCycle'))
            if not entry.get('updateAvailable'):
                continue
            if d.get('systemDrive') or entry.get('bootMedia'):
                r['needs_boot_media'] = True
                r['message'] = 'holds the running system: update it from boot media (kestrum-cli boot-media)'
                boot_media.append(d['path'])
                continue
            if module.check_mode:
                r['changed'] = True
                r['after'] = entry.get('offeredVersion') or r['after']
                flashed.append(d['path'])
                continue
        if d.get('systemDrive'):
            # Refused by kestrum-cli before anything is asked; said here as what it is.
            r['needs_boot_media'] = True
            r['message'] = 'holds the running system: update it from boot media (kestrum-cli boot-media)'
            boot_media.append(d['path'])
            continue
        args = ['update', d['path']] + source_args(p) + ['--yes']
        rc, doc, err = cli.run(args)
        doc = doc or {}
        r['message'] = doc.get('message') or ''
        r['unsigned_content'] = bool(doc.get('unsignedContent'))
        if rc != EXIT_OK:
            # The first failure ends the run: the drives after it keep their firmware.
            cli.fail(args, rc, doc, err, changed=bool(flashed), drives=results, flashed=flashed,
                     needs_boot_media=boot_media, failed_device=d['path'])
        r['result'] = 'updated' if doc.get('updated') else 'up-to-date'
        if doc.get('updated'):
            after = doc.get('firmwareAfter') or doc.get('imageRevision')
            if p['state'] == 'version' and after and after != p['version']:
                module.fail_json(msg='%s reports firmware %s after the update, not %s' % (d['path'], after,
                                                                                          p['version']),
                                 changed=True, drives=results, flashed=flashed + [d['path']],
                                 needs_boot_media=boot_media, failed_device=d['path'])
            r['after'] = after
            r['changed'] = True
            r['power_cycle'] = bool(doc.get('powerCycle'))
            flashed.append(d['path'])
    changed = any(r['changed'] for r in results)
    module.exit_json(changed=changed, drives=results, flashed=flashed, needs_boot_media=boot_media)


if __name__ == '__main__':
    main()
