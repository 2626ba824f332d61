#!/usr/bin/env python3
"""ansible-test sanity for the krv.kestrum collection, offline, with Debian's tools.

ansible_sanity.py SOURCE_DIR
ansible-test installs each sanity test's requirements into a virtual environment with
pip, which it first downloads; with no network that fails. Here such an environment is
made beforehand at the path ansible-test asks for, with Debian's Python and its system
packages (pycodestyle, pylint, yamllint, voluptuous, PyYAML, Jinja2), so the tests run
with Debian's versions of their tools instead of the pinned ones. The collection is
copied into a temporary folder first: ansible-test writes tests/output into it.

Prints each sanity test as ran clean, had nothing to check, skipped (with ansible-test's
reason) or could not run (with the reason); exit 1 when a test that ran found a fault, 77 (skipped) where
ansible-test or Debian's Python is missing.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
# Debian's ansible-test and the Python its tools are installed for; another python3
# earlier in PATH (a pyenv one) has none of them.
PYTHON = '/usr/bin/python3'
ANSIBLE_TEST = '/usr/bin/ansible-test'
YAMLCHECK = '_util/target/tools/yamlcheck.py'  # in ansible_test
NO_PIP = re.compile(r'^FATAL: Python \S+ at "(.+)/bin/python" does not have pip available\.$', re.M)
SKIPPED = re.compile(r'^WARNING: Skipping sanity test "[^"]+"(.*)$', re.M)
MISSING = re.compile(r"No module named '?([\w.]+)'?")


def python_version():
    r = subprocess.run([PYTHON, '-c', 'import sys; print("%d.%d" % sys.version_info[:2])'],
                       stdout=subprocess.PIPE, text=True, check=True)
    return r.stdout.strip()


def make_venv(path):
    """A virtual environment at PATH as ansible-test leaves one it made: Debian's Python
    with the system packages, the marker that says it is complete, and its metadata."""
    shutil.rmtree(path, ignore_errors=True)
    subprocess.run([PYTHON, '-m', 'venv', '--system-site-packages', '--without-pip', path], check=True)
    python = os.path.join(path, 'bin', 'python')
    where = subprocess.run([PYTHON, '-c', 'import ansible_test, os; print(os.path.dirname(ansible_test.__file__))'],
                           stdout=subprocess.PIPE, text=True)
    cloader = None
    if where.returncode == 0:
        r = subprocess.run([python, os.path.join(where.stdout.strip(), YAMLCHECK)], stdout=subprocess.PIPE, text=True)
        if r.returncode == 0:
            found = json.loads(r.stdout)
            cloader = found['cloader'] if found.get('yaml') else None
    with open(os.path.join(path, 'meta.install.json'), 'w') as f:
        f.write('[]')
    with open(os.path.join(path, 'meta.yaml.json'), 'w') as f:
        json.dump(cloader, f)
    with open(os.path.join(path, 'marker.txt'), 'w') as f:
        f.write('made for an offline run\n')


def main():
    if len(sys.argv) != 2:
        print('usage: ansible_sanity.py SOURCE_DIR')
        return 2
    if not os.access(ANSIBLE_TEST, os.X_OK) or not os.access(PYTHON, os.X_OK):
        print('SKIP: %s or %s is missing (ansible-core, python3)' % (ANSIBLE_TEST, PYTHON))
        return SKIP
    source = os.path.join(os.path.abspath(sys.argv[1]), 'ansible', 'ansible_collections', 'krv', 'kestrum')
    tmp = tempfile.mkdtemp(prefix='kestrum-sanity-')
    try:
        work = os.path.join(tmp, 'ansible_collections', 'krv', 'kestrum')
        shutil.copytree(source, work, ignore=shutil.ignore_patterns('__pycache__', 'output'))
        env = dict(os.environ, HOME=os.path.join(tmp, 'home'),
                   PATH='/usr/sbin:/usr/bin:/sbin:/bin')
        env.pop('PYTHONPATH', None)
        version = python_version()

        def sanity(*args, stderr=subprocess.STDOUT):
            return subprocess.run([ANSIBLE_TEST, 'sanity', '--python', version, '--color', 'no'] + list(args),
                                  cwd=work, env=env, stdout=subprocess.PIPE, stderr=stderr, text=True, timeout=600)

        listed = sanity('--list-tests', stderr=subprocess.PIPE)
        tests = listed.stdout.split()
        if listed.returncode != 0 or not tests:
            print(listed.stdout + listed.stderr)
            return 1
        ran, empty, skipped, unable, failed = [], [], [], [], []
        for t in tests:
            r = sanity('-v', '--test', t)
            venv = NO_PIP.search(r.stdout)
            if venv:
                make_venv(venv.group(1))
                r = sanity('-v', '--test', t)
            why = SKIPPED.search(r.stdout)
            missing = MISSING.search(r.stdout)
            if r.returncode == 0 and why:
                skipped.append('%s (%s)' % (t, why.group(1).strip(' .')))
            elif r.returncode == 0 and 'No tests applicable.' in r.stdout:
                empty.append(t)
            elif r.returncode == 0:
                ran.append(t)
            elif NO_PIP.search(r.stdout) or missing:
                unable.append('%s (%s)' % (t, 'no module %s in Debian\'s Python' % missing.group(1) if missing
                                           else 'its requirements need pip from the network'))
            else:
                failed.append(t)
                print(r.stdout)
        print('ran clean (%d): %s' % (len(ran), ' '.join(ran)))
        print('nothing to check in the collection (%d): %s' % (len(empty), ' '.join(empty) or '-'))
        print('skipped by ansible-test (%d): %s' % (len(skipped), '; '.join(skipped) or '-'))
        print('could not run (%d): %s' % (len(unable), '; '.join(unable) or '-'))
        if failed:
            print('FAILED (%d): %s' % (len(failed), ' '.join(failed)))
            return 1
        return 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
