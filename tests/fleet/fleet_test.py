#!/usr/bin/env python3
"""The rolling update of krv.kestrum across real hosts: each host a network namespace
on a bridge with its own address, running sshd and its own simulated fleet; the content
on nginx (the content tool's static site) and ansible-playbook in the controller's
namespace, reaching the hosts over SSH with a key made for the test.

fleet_test.py BUILD_DIR SOURCE_DIR   (KESTRUM_FLEET_HOSTS: host count, 20 by default, at least 5)
Exit 77 (skipped) with the reason where namespaces, sshd, Ansible or nginx are missing.
Everything made (namespaces, processes, files) is removed on every exit path.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
SUBNET = '10.231.0.'
NGINX_PORT = 8080
LOCK_DIR = '/run/lock/kestrum'  # kestrum-cli's drive locks
HERE = os.path.dirname(os.path.abspath(__file__))


def skip(why):
    print('SKIP: ' + why)
    sys.exit(SKIP)


def run(args, check=True, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if check and r.returncode != 0:
        raise RuntimeError('%s exited with %d:\n%s%s' % (' '.join(args), r.returncode, r.stdout, r.stderr))
    return r


def nginx_command(ndir, site, log=True):
    """nginx in the foreground as one process (a kill leaves no worker behind), all its
    files in NDIR, serving the content tool's site SITE."""
    os.makedirs(ndir)
    with open(os.path.join(ndir, 'nginx.conf'), 'w') as f:
        f.write('daemon off;\nmaster_process off;\npid %s/nginx.pid;\nerror_log %s/error.log;\n'
                'events { worker_connections 512; }\nhttp {\n  access_log %s;\n'
                '  client_body_temp_path %s/body;\n  proxy_temp_path %s/proxy;\n'
                '  fastcgi_temp_path %s/fastcgi;\n  uwsgi_temp_path %s/uwsgi;\n  scgi_temp_path %s/scgi;\n'
                '  include %s;\n}\n' % ((ndir, ndir, ndir + '/access.log' if log else 'off') + (ndir,) * 5 + (site,)))
    return [shutil.which('nginx'), '-p', ndir, '-e', ndir + '/error.log', '-c', ndir + '/nginx.conf']


class Fleet(object):
    def __init__(self, build, source, hosts):
        self.build, self.source, self.count = os.path.abspath(build), os.path.abspath(source), hosts
        self.tmp = tempfile.mkdtemp(prefix='kestrum-fleet-')
        tag = 'kf%d' % (os.getpid() % 100000)
        self.ctl = tag + 'c'
        self.hosts = ['%sh%d' % (tag, i) for i in range(hosts)]
        self.namespaces = []
        self.procs = []
        self.drive_paths = {}  # host -> its simulated drives' paths
        self.made_run_sshd = False
        self.cli = os.path.join(self.build, 'cli', 'kestrum-cli')
        self.catalog = os.path.join(self.build, 'server', 'kestrum-catalog')
        self.server = os.path.join(self.build, 'server', 'kestrum-update-server')

    # -- set-up --------------------------------------------------------------
    def netns(self, name):
        r = run(['ip', 'netns', 'add', name], check=False)
        if r.returncode != 0:
            return False
        self.namespaces.append(name)
        return True

    def network(self):
        if not self.netns(self.ctl):
            skip('network namespaces cannot be made here (ip netns add failed)')
        c = ['ip', '-n', self.ctl]
        run(c + ['link', 'set', 'lo', 'up'])
        run(c + ['link', 'add', 'br0', 'type', 'bridge'])
        run(c + ['addr', 'add', SUBNET + '1/24', 'dev', 'br0'])
        run(c + ['link', 'set', 'br0', 'up'])
        for i, h in enumerate(self.hosts):
            if not self.netns(h):
                raise RuntimeError('cannot make namespace ' + h)
            run(c + ['link', 'add', 'v%d' % i, 'type', 'veth', 'peer', 'name', 'eth0', 'netns', h])
            run(c + ['link', 'set', 'v%d' % i, 'master', 'br0', 'up'])
            run(['ip', '-n', h, 'link', 'set', 'lo', 'up'])
            run(['ip', '-n', h, 'addr', 'add', self.address(i) + '/24', 'dev', 'eth0'])
            run(['ip', '-n', h, 'link', 'set', 'eth0', 'up'])

    def address(self, i):
        return SUBNET + str(10 + i)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def sshd(self):
        run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-f', self.path('id')])
        run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-f', self.path('hostkey')])
        shutil.copy(self.path('id.pub'), self.path('authorized_keys'))
        if not os.path.isdir('/run/sshd'):  # sshd's privilege separation directory
            os.makedirs('/run/sshd', 0o755)
            self.made_run_sshd = True
        for i, h in enumerate(self.hosts):
            conf = self.path('sshd-%d.conf' % i)
            # SHLVL=1: bash run by sshd reads root's ~/.bashrc only as a top-level shell,
            # and what a machine's .bashrc does (a pyenv rehash under a lock shared by every
            # session) is no part of this test; each task's commands ran seconds late.
            with open(conf, 'w') as f:
                f.write('ListenAddress %s\nPort 22\nHostKey %s\nAuthorizedKeysFile %s\nPidFile %s\n'
                        'StrictModes no\nUsePAM no\nPermitRootLogin prohibit-password\n'
                        'PasswordAuthentication no\nKbdInteractiveAuthentication no\n'
                        'Subsystem sftp internal-sftp\nSetEnv SHLVL=1\n'
                        % (self.address(i), self.path('hostkey'), self.path('authorized_keys'),
                           self.path('sshd-%d.pid' % i)))
            self.start(['ip', 'netns', 'exec', h, '/usr/sbin/sshd', '-D', '-e', '-f', conf], 'sshd-%d.log' % i)

    def start(self, args, log):
        out = open(self.path(log), 'w')
        self.procs.append(subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))
        out.close()

    def wait_port(self, ns, addr, port):
        for _ in range(300):
            r = run(['ip', 'netns', 'exec', ns, 'python3', '-c',
                     'import socket; socket.create_connection(("%s", %d), 1).close()' % (addr, port)], check=False)
            if r.returncode == 0:
                return
            time.sleep(0.05)
        raise RuntimeError('%s:%d does not accept in %s' % (addr, port, ns))

    def fleets(self, kinds, latency=None, time_scale=0.001):
        """One fleet file per host from the demo fleet's drives; kinds[i] says what is
        special about host i: 'system' (also the system drive), 'failing' (a pre-failure
        attribute below its threshold), 'refuses' (the drive aborts DOWNLOAD MICROCODE)."""
        with open(os.path.join(self.source, 'demo', 'fleet.json')) as f:
            demo = json.load(f)
        by_path = dict((d['path'], d) for d in demo['drives'])
        plain = ['/dev/sdd', '/dev/sdf', '/dev/sde', '/dev/sdg']  # Torrand1, Sarvenal, Torrand2, QX2
        for i, kind in enumerate(kinds):
            drive = json.loads(json.dumps(by_path[plain[i % len(plain)]]))
            drive.pop('volumes', None)
            drives = [drive]
            if kind == 'system':
                sysdrive = json.loads(json.dumps(by_path['/dev/sda']))
                drives.insert(0, sysdrive)
            if kind == 'failing':
                drive = json.loads(json.dumps(by_path['/dev/sdb']))  # SandForce: attributes with thresholds
                drive.pop('volumes', None)
                drive['smart'] = {'attributes': [{'id': 5, 'flags': 0x33, 'current': 2, 'worst': 2,
                                                  'threshold': 3}]}
                drives = [drive]
            if kind == 'refuses':
                drive['faults'] = [{'match': {'command': 0x92}, 'ataError': {}, 'times': 'always'}]
            if latency:
                for d in drives:
                    d['latency'] = latency
            fleet = {'timeScale': time_scale, 'drives': drives}
            self.drive_paths[i] = [d['path'] for d in drives]
            if 'kernelRelease' in demo:
                fleet['kernelRelease'] = demo['kernelRelease']
            with open(self.path('fleet-%d.json' % i), 'w') as f:
                json.dump(fleet, f)

    def content(self):
        root = self.path('root')
        run([self.catalog, 'tools', root, 'pirok', '4.7.0'])
        for i in range(self.count):
            run([self.catalog, 'fleet', root, self.path('fleet-%d.json' % i)])
        run([self.catalog, 'sign', root, os.path.join(self.source, 'demo', 'keys', 'demo-content.key')])
        run([self.catalog, 'static', root, self.path('static'), '--listen', '%s1:%d' % (SUBNET, NGINX_PORT)])
        ndir = self.path('nginx')
        self.start(['ip', 'netns', 'exec', self.ctl] + nginx_command(ndir, self.path('static', 'nginx.conf')),
                   'nginx.log')
        self.nginx = self.procs[-1]
        self.wait_port(self.ctl, SUBNET + '1', NGINX_PORT)

    def inventory(self):
        hosts = {}
        for i, h in enumerate(self.hosts):
            hosts['h%d' % i] = {
                'ansible_host': self.address(i),
                'kestrum_environment': {'KESTRUM_SIM_FLEET': self.path('fleet-%d.json' % i),
                                        'KESTRUM_SETTINGS': os.environ.get('KESTRUM_SETTINGS', '')},
            }
        inv = {'kestrum': {'hosts': hosts, 'vars': {
            'ansible_user': 'root',
            'ansible_ssh_private_key_file': self.path('id'),
            'ansible_ssh_common_args': '-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null',
            'ansible_python_interpreter': '/usr/bin/python3',
            'kestrum_cli': self.cli,
        }}}
        with open(self.path('inventory.json'), 'w') as f:
            json.dump(inv, f)

    def playbook(self, *extra, play='krv.kestrum.rolling_update', results=None):
        """ansible-playbook; with RESULTS, every task's result per host goes to that file
        as JSON (tests/fleet/callback/fleet_results.py)."""
        env, args = self.playbook_command(extra, play)
        if results:
            env.update({'ANSIBLE_CALLBACK_PLUGINS': os.path.join(HERE, 'callback'),
                        'ANSIBLE_CALLBACKS_ENABLED': 'fleet_results', 'KESTRUM_FLEET_RESULTS': results})
        return run(args, check=False, env=env)

    def check_run(self, *extra):
        """The rolling update in check mode, all hosts in one batch: (exit code, the
        firmware task's result per host, the first health gate's per host, output)."""
        results = self.path('results.json')
        if os.path.exists(results):
            os.unlink(results)
        r = self.playbook('--check', '-e', 'kestrum_serial=100%', '-e', 'kestrum_max_fail_percentage=100',
                          *extra, results=results)
        try:
            with open(results) as f:
                doc = json.load(f)
        except (OSError, ValueError):
            raise RuntimeError('check mode gave no results:\n' + r.stdout[-3000:] + r.stderr[-3000:])
        return (r.returncode, task_results(doc, 'Firmware'), task_results(doc, 'Health before the update'),
                r.stdout)

    def facts(self, hosts):
        """host -> its drives' facts with the update question asked (kestrum_facts)."""
        play = self.path('facts.yml')
        with open(play, 'w') as f:
            f.write('- hosts: kestrum\n  gather_facts: false\n  environment: "{{ kestrum_environment }}"\n'
                    '  tasks:\n    - name: Facts\n      krv.kestrum.kestrum_facts:\n'
                    '        cli: "{{ kestrum_cli }}"\n        server: "{{ kestrum_server }}"\n')
        results = self.path('facts.json')
        r = self.playbook('-l', hosts, play=play, results=results)
        if r.returncode != 0:
            raise RuntimeError('the facts run failed:\n' + r.stdout[-3000:])
        with open(results) as f:
            done = task_results(json.load(f), 'Facts')
        return dict((h, res['ansible_facts']['kestrum']['drives']) for h, res in done.items())

    def states(self):
        """The bytes of every host's simulator state file (None where there is none)."""
        out = []
        for i in range(self.count):
            try:
                with open(self.path('fleet-%d.json.state.json' % i), 'rb') as f:
                    out.append(f.read())
            except FileNotFoundError:
                out.append(None)
        return out

    def has_update_check(self):
        r = run([self.cli, 'update', '--help'], check=False)
        return '--check' in r.stdout

    def playbook_command(self, extra, play):
        env = dict(os.environ)
        env.update({
            'ANSIBLE_COLLECTIONS_PATH': os.path.join(self.source, 'ansible'),
            'ANSIBLE_HOST_KEY_CHECKING': 'False',
            'ANSIBLE_LOCAL_TEMP': self.path('ansible-local'),
            'ANSIBLE_REMOTE_TEMP': self.path('ansible-remote'),
            'ANSIBLE_HOME': self.path('ansible-home'),
            'ANSIBLE_FORKS': os.environ.get('KESTRUM_FLEET_FORKS', '5'),
            'ANSIBLE_NOCOLOR': '1',
            'ANSIBLE_RETRY_FILES_ENABLED': 'False',
            'ANSIBLE_SSH_CONTROL_PATH_DIR': self.path('cp'),
        })
        args = ['ip', 'netns', 'exec', self.ctl, 'ansible-playbook', '-i', self.path('inventory.json'),
                play, '-e', 'kestrum_server=%s1:%d' % (SUBNET, NGINX_PORT)] + list(extra)
        return env, args

    def playbook_started(self, *extra):
        """The rolling update started in the background (stdout and stderr together)."""
        env, args = self.playbook_command(extra, 'krv.kestrum.rolling_update')
        p = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.procs.append(p)
        return p

    def firmware(self, i):
        r = run([self.cli, '--json', 'list'], env=dict(os.environ, KESTRUM_SIM_FLEET=self.path('fleet-%d.json' % i)))
        return dict((d['path'], d['firmware']) for d in json.loads(r.stdout)['drives'])

    # -- clean-up ------------------------------------------------------------
    def lock_files(self):
        """The drive lock files kestrum-cli makes for this test's fleets: the key of a
        simulated drive is its fleet state file's path (FNV-1a) and the drive's path."""
        names = []
        for i in range(self.count):
            where = os.path.realpath(self.path('fleet-%d.json.state.json' % i))
            h = 1469598103934665603
            for c in where.encode():
                h = ((h ^ c) * 1099511628211) & 0xffffffffffffffff
            for drive in self.drive_paths.get(i, []):
                key = 'sim-%016x-%s' % (h, drive)
                names.append(os.path.join(LOCK_DIR, ''.join(c if c.isalnum() or c in '-.' else '_' for c in key)
                                          + '.lock'))
        return names

    def namespace_pids(self, ns):
        r = run(['ip', 'netns', 'pids', ns], check=False)
        return [int(p) for p in r.stdout.split()] if r.returncode == 0 else []

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        # What the started processes left running in the namespaces is this test's too:
        # sshd's per-connection processes, ssh's control masters, kestrum-cli under them.
        for ns in reversed(self.namespaces):
            for _ in range(100):
                pids = self.namespace_pids(ns)
                if not pids:
                    break
                for pid in pids:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                time.sleep(0.05)
            run(['ip', 'netns', 'delete', ns], check=False)
        for lock in self.lock_files():
            if os.path.isfile(lock) and not os.path.islink(lock):
                os.unlink(lock)
        if self.made_run_sshd:
            shutil.rmtree('/run/sshd', ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def leftovers(self):
        """What close() should have removed and did not."""
        left = []
        listed = run(['ip', 'netns', 'list'], check=False).stdout.split()
        left += ['namespace ' + ns for ns in self.namespaces if ns in listed]
        left += ['process %d (%s)' % (p.pid, ' '.join(p.args[:4])) for p in self.procs if p.poll() is None]
        left += [f for f in self.lock_files() + [self.tmp] if os.path.lexists(f)]
        if self.made_run_sshd and os.path.lexists('/run/sshd'):
            left.append('/run/sshd')
        return left


def task_results(doc, name):
    """host -> result of the task called NAME, from the results fleet_results wrote."""
    return dict((r['host'], r['result']) for r in doc if r['task'] == name)


def recap(output):
    """host -> dict of the PLAY RECAP counters."""
    hosts = {}
    for line in output.splitlines():
        parts = line.split()
        if len(parts) > 2 and parts[1] == ':' and '=' in parts[2]:
            hosts[parts[0]] = dict((k, int(v)) for k, v in (p.split('=') for p in parts[2:]))
    return hosts


class Stopped(Exception):
    pass


def on_signal(signum, frame):
    raise Stopped('signal %d' % signum)


def main():
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    if len(sys.argv) != 3:
        print('usage: fleet_test.py BUILD_DIR SOURCE_DIR')
        return 2
    if os.geteuid() != 0:
        skip('needs root for network namespaces')
    for tool in ('ip', 'ansible-playbook', 'nginx', 'ssh', 'ssh-keygen'):
        if not shutil.which(tool):
            skip('%s is not installed (iproute2, ansible-core, nginx-light, openssh-client)' % tool)
    if not os.access('/usr/sbin/sshd', os.X_OK):
        skip('/usr/sbin/sshd is not installed (openssh-server)')
    count = max(5, int(os.environ.get('KESTRUM_FLEET_HOSTS', '20')))
    fleet = Fleet(sys.argv[1], sys.argv[2], count)
    failures = []

    def expect(ok, what):
        if not ok:
            failures.append(what)
            print('FAILED: ' + what)

    try:
        # Batches of two: h0 h1 | h2 (failing drive) h3 (drive refuses) | h4 ... ;
        # the second batch fails wholly, over 50 %, and ends the rollout.
        kinds = ['system', 'plain', 'failing', 'refuses'] + ['plain'] * (count - 4)
        fleet.network()
        fleet.fleets(kinds)
        fleet.content()
        fleet.sshd()
        for i in range(count):
            fleet.wait_port(fleet.ctl, fleet.address(i), 22)
        fleet.inventory()
        before = [fleet.firmware(i) for i in range(count)]

        # Check mode asks kestrum-cli update --check what each drive would get; a
        # kestrum-cli without it makes the firmware step fail rather than guess. Either
        # way no drive is written and no state file changes. The kestrum-cli built here
        # has it: a probe that found it missing would turn the check-mode checks below
        # off, so that is a failure in itself.
        states = fleet.states()
        checking = fleet.has_update_check()
        expect(checking, 'kestrum-cli update --help lists --check (the check-mode checks need it)')
        if checking:
            code, planned, gate, out = fleet.check_run()
            print(out[-4000:])
            expect(code != 0 and 'h2' not in planned, 'check mode: the health gate stops h2 (failing drive)')
            h2 = (gate.get('h2', {}).get('ansible_facts', {}).get('kestrum', {}).get('drives') or [{}])[0]
            h1 = (gate.get('h1', {}).get('ansible_facts', {}).get('kestrum', {}).get('drives') or [{}])[0]
            expect(h2.get('health') == 'failing' and h2.get('health_attributes') and
                   (h2.get('health_detail') or {}).get('verdict') == 'failing' and h1.get('health') == 'passed',
                   'the facts carry kestrum-cli\'s health verdict and its deciding attributes: %s / %s' % (h2, h1))
            expect(planned.get('h0', {}).get('needs_boot_media') == ['/dev/sda'],
                   'check mode names h0\'s system drive as needing boot media')
            expect(all(planned.get(h, {}).get('changed') for h in ['h%d' % i for i in range(count) if i != 2]),
                   'check mode reports a change on every host it reached')
            # The facts ask the same question of every drive, the system drive included.
            offered = fleet.facts('h0:h1')
            wanted = {'h0': {'/dev/sda': True, '/dev/sdd': True}, 'h1': {'/dev/sdf': True}}
            expect(dict((h, dict((d['path'], d['update_available']) for d in ds)) for h, ds in offered.items())
                   == wanted and all(d['offered_version'] and d['update_result'] == 'update-available'
                                     for ds in offered.values() for d in ds),
                   'the facts say which drives have an update: %s' % offered)
            expect([d['offered_version'] for d in offered.get('h1', [])] == [planned.get('h1', {}).get(
                'drives', [{}])[0].get('after')], 'the facts and check mode name the same offered version')
        else:
            r = fleet.playbook('--check', '-e', 'kestrum_serial=100%', '-e', 'kestrum_max_fail_percentage=100')
            print(r.stdout[-4000:])
            expect(r.returncode != 0 and 'update --check' in r.stdout and 'does not have' in r.stdout,
                   'check mode without update --check is a failure, not a guess')
        expect([fleet.firmware(i) for i in range(count)] == before, 'check mode changes no drive')
        expect(fleet.states() == states, 'check mode leaves every state file as it was')

        r = fleet.playbook('-e', 'kestrum_serial=2', '-e', 'kestrum_max_fail_percentage=50')
        print(r.stdout[-6000:])
        rc1 = recap(r.stdout)
        after = [fleet.firmware(i) for i in range(count)]
        expect(r.returncode != 0, 'the first rollout reports its failed hosts')
        expect(any(os.path.isfile(lock) for lock in fleet.lock_files()),
               'the drive locks are where the clean-up looks for them (%s)' % LOCK_DIR)
        for i in (0, 1):
            flashed = [p for p in after[i] if after[i][p] != before[i][p]]
            expect(flashed and '/dev/sda' not in flashed, 'h%d: its drive is flashed, the system drive not' % i)
            expect(rc1.get('h%d' % i, {}).get('failed') == 0, 'h%d finishes' % i)
        expect(after[2] == before[2], 'h2 (failing drive) is stopped by the health gate before any flashing')
        expect(after[3] == before[3], 'h3 (drive refuses the image) keeps its firmware')
        expect(rc1.get('h2', {}).get('failed') == 1 and rc1.get('h3', {}).get('failed') == 1,
               'h2 and h3 fail')
        for i in range(4, count):
            expect(after[i] == before[i] and 'h%d' % i not in rc1,
                   'h%d is not reached: the failed batch ended the rollout' % i)

        # The rest of the fleet, then everything again: nothing left to change.
        rest = ':'.join(['h%d' % i for i in range(count) if i not in (2, 3)] + ['localhost'])
        r = fleet.playbook('-l', rest)
        print(r.stdout[-3000:])
        expect(r.returncode == 0, 'the rollout of the healthy hosts finishes')
        summary = r.stdout[r.stdout.find('Rollout summary'):]
        expect('"h0": [\n' in summary and '"/dev/sda"' in summary, 'the summary names h0\'s system drive as needing boot media')
        expect('"not_finished": [\n            "h2",\n            "h3"\n' in summary, 'the summary names h2 and h3 as not finished')
        after2 = [fleet.firmware(i) for i in range(count)]
        for i in range(4, count):
            expect(after2[i] != before[i], 'h%d is flashed in the second rollout' % i)
        r = fleet.playbook('-l', rest)
        rc3 = recap(r.stdout)
        expect(r.returncode == 0 and rc3 and all(h.get('changed') == 0 for n, h in rc3.items() if n != 'localhost'),
               'a run after the rollout reports changed=0 everywhere: %s' % rc3)
        if checking:
            # What check mode said would be flashed is what the rollouts flashed (h3's drive
            # refuses the image, which only the flash itself shows); and now nothing is left.
            for i in [i for i in range(count) if i not in (2, 3)]:
                done = sorted(p for p in after2[i] if after2[i][p] != before[i][p])
                expect(sorted(planned.get('h%d' % i, {}).get('flashed', [])) == done,
                       'h%d: check mode named the drives the rollout flashed (%s)' % (i, done))
            expect(planned.get('h3', {}).get('flashed') == ['/dev/sdg'], 'check mode would flash h3\'s drive')
            states = fleet.states()
            code, again, _, out = fleet.check_run('-l', rest)
            expect(code == 0 and len(again) == count - 2 and
                   not any(h.get('changed') or h.get('flashed') for h in again.values()),
                   'check mode after the rollout finds nothing to flash: %s' % again)
            expect(again.get('h0', {}).get('needs_boot_media') == ['/dev/sda'],
                   'the system drive still needs boot media')
            expect(fleet.states() == states, 'check mode after the rollout leaves every state file as it was')

        # The server stopped mid-rollout: hosts one at a time from the old firmware again,
        # nginx killed once the first host has flashed. Every drive keeps its old firmware
        # or has the new one, and the play says which hosts did not finish.
        for i in range(count):
            state = fleet.path('fleet-%d.json.state.json' % i)
            if os.path.exists(state):
                os.unlink(state)
        play = fleet.playbook_started('-e', 'kestrum_serial=1', '-e', 'kestrum_max_fail_percentage=100')
        deadline = time.monotonic() + 120
        while fleet.firmware(0) == before[0] and time.monotonic() < deadline and play.poll() is None:
            time.sleep(0.2)
        fleet.nginx.kill()
        out, _ = play.communicate()
        print(out[-3000:])
        stopped = [fleet.firmware(i) for i in range(count)]
        for i in range(count):
            for path, rev in stopped[i].items():
                expect(rev in (before[i][path], after2[i][path]),
                       'h%d %s: %s is the old or the new firmware' % (i, path, rev))
        expect(stopped[0] == after2[0], 'h0 finished before the stop')
        # A batch that fails wholly ends the play, so the recap is the report: the host
        # that met the stopped server failed, the hosts after it were never reached.
        rc4 = recap(out)
        expect(play.returncode != 0 and any(h.get('failed') for h in rc4.values()) and
               'h%d' % (count - 1) not in rc4, 'the recap names the failed host and leaves out the rest: %s' % rc4)
    except Exception as e:  # anything that ends the test early still cleans up below
        failures.append('%s: %s' % (type(e).__name__, e))
        print(failures[-1])
    finally:
        # Also when a signal ends the test (Ctrl+C, kill): see on_signal().
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        fleet.close()
    left = fleet.leftovers()
    expect(not left, 'everything the test made is removed: %s left' % left)
    if failures:
        print('%d expectation(s) failed' % len(failures))
        return 1
    print('fleet rollout over %d hosts: as expected' % count)
    return 0


if __name__ == '__main__':
    sys.exit(main())
