# -*- coding: utf-8 -*-
# Runs kestrum-cli with --json on the managed host and reads its one JSON document.
# Copyright: Kestrum developers
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

# Exit codes of kestrum-cli (kestrum-cli(8), EXIT STATUS).
EXIT_OK = 0
EXIT_USAGE = 2
EXIT_NO_DEVICE = 3
EXIT_REFUSED = 4
EXIT_DRIVE_FAILED = 5
EXIT_SOURCE_FAILED = 6
EXIT_UPDATE_AVAILABLE = 10  # update --check: an update can be installed

# The JSON output of one command is small; anything larger is not kestrum-cli's.
MAX_OUTPUT = 16 * 1024 * 1024


class KestrumCli(object):
    """kestrum-cli as the modules call it: an argument vector, never a shell."""

    def __init__(self, module, program=None):
        self.module = module
        self.program = program or module.params.get('cli') or 'kestrum-cli'
        self._help = {}

    def path(self):
        found = self.module.get_bin_path(self.program, required=False)
        if not found:
            self.module.fail_json(msg='kestrum-cli not found on the host: %s' % self.program)
        return found

    def run(self, args):
        """Runs kestrum-cli --json ARGS; gives (exit code, document or None, stderr)."""
        rc, out, err = self.module.run_command([self.path(), '--json'] + list(args), check_rc=False,
                                               errors='surrogate_or_replace')
        doc = None
        if out and len(out) <= MAX_OUTPUT:
            try:
                doc = json.loads(out)
            except ValueError:
                doc = None
        if doc is not None and not isinstance(doc, dict):
            doc = None
        return rc, doc, err

    def run_or_fail(self, args, **extra):
        rc, doc, err = self.run(args)
        if rc != EXIT_OK or doc is None:
            self.fail(args, rc, doc, err, **extra)
        return doc

    def fail(self, args, rc, doc, err, **extra):
        doc = doc or {}
        msg = doc.get('message') or (err or '').strip() or 'kestrum-cli %s failed' % ' '.join(args)
        self.module.fail_json(msg=msg, rc=rc, status=doc.get('status'), status_text=doc.get('statusText'),
                              stderr=err, cli=doc, **extra)

    def supports(self, command, option=None):
        """Whether this kestrum-cli has the command (and the option of it)."""
        if command not in self._help:
            rc, out, err = self.module.run_command([self.path(), command, '--help'], check_rc=False)
            self._help[command] = out if rc == EXIT_OK else None
        text = self._help[command]
        if text is None:
            return False
        return option is None or option in text

    def maker_drives(self):
        """The maker's drives that kestrum-cli can work on, as `list` gives them."""
        doc = self.run_or_fail(['list'])
        return [d for d in doc.get('drives', []) if d.get('maker') and d.get('supported')]


def check_update(cli, path, args):
    """What kestrum-cli update --check says of one drive: (entry, None) with the drive's
    object of the document, or (None, (rc, doc, err)) when it could not tell."""
    rc, doc, err = cli.run(['update', path] + list(args) + ['--check'])
    entries = (doc or {}).get('drives')
    if rc in (EXIT_OK, EXIT_UPDATE_AVAILABLE) and isinstance(entries, list) and len(entries) == 1 \
            and isinstance(entries[0], dict):
        return entries[0], None
    return None, (rc, doc, err)


# kestrum-cli's health verdicts as the facts carry them (the facts' values predate the
# CLI's camel case and stay as they are).
VERDICTS = {'passed': 'passed', 'failedInPast': 'failed_in_past', 'failing': 'failing'}


def drive_health(cli, path):
    """The drive's health as kestrum-cli health judges it: the facts' verdict, the names of
    the deciding attributes and the CLI's health object. 'unknown' when the CLI could not
    judge (no threshold page, a failed SMART read, a CLI without health)."""
    if not cli.supports('health'):
        return {'verdict': 'unknown', 'attributes': [], 'detail': 'this kestrum-cli has no health command'}
    # The exit status of health is a bit mask, so the document decides, not the code.
    rc, doc, err = cli.run(['health', path])
    h = (doc or {}).get('health')
    if not isinstance(h, dict):
        return {'verdict': 'unknown', 'attributes': [], 'detail': (doc or {}).get('message') or (err or '').strip()}
    verdict = VERDICTS.get(h.get('verdict'), 'unknown')
    if verdict == 'passed' and h.get('thresholdsRead') is False:
        verdict = 'unknown'
    names = [a.get('name') or str(a.get('id')) for a in h.get('deciding') or [] if isinstance(a, dict)]
    return {'verdict': verdict, 'attributes': names, 'detail': h}


def select_drives(cli, device=None, serial=None):
    """The maker drives chosen by device path or serial number (all when neither)."""
    drives = cli.maker_drives()
    if device:
        chosen = [d for d in drives if d.get('path') == device]
    elif serial:
        chosen = [d for d in drives if d.get('serial') == serial]
    else:
        return drives
    if not chosen:
        cli.module.fail_json(msg='no supported KRV drive %s on this host' % (device or 'with serial %s' % serial),
                             candidates=[d.get('path') for d in drives])
    return chosen
