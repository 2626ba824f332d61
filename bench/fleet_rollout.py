#!/usr/bin/env python3
"""Scale of the Ansible rollout and of the static content.

1. Wall time of the facts run and of the rolling update over 5, 10 and 20 hosts (network
   namespaces with sshd, as the fleet test makes them), every drive with a latency model.
2. On 127.0.0.1 only: nginx with the content tool's static site beside kestrum-update-server
   on the same content (one drive's release with a 64 MiB image): requests per second for
   the firmware-information answer over kept connections (wrk, 2 threads, 32 connections,
   10 s) and with a connection per request (ab, 5000 requests, 32 at a time), and for the
   image (ab, 64 requests, 8 at a time, at most 120 s), after checking that both servers
   give the same bytes.

bench/fleet_rollout.py BUILD_DIR [HOSTS...] [--runs N] [--no-hosts] [--no-http]
(root for part 1; default hosts 5 10 20, 3 runs). Use a Release build (no sanitizers).
"""

import hashlib
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'fleet'))
import fleet_test  # noqa: E402

LATENCY = {'commandUs': 300, 'mbPerSecond': 400}
IMAGE_MIB = 64
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')


def spread(xs, unit='s', fmt='%.1f'):
    return ('%s %s (%s-%s)' % (fmt, unit, fmt, fmt)) % (statistics.median(xs), min(xs), max(xs))


def facts_run(fleet):
    play = fleet.path('facts.yml')
    with open(play, 'w') as f:
        f.write('- hosts: kestrum\n  gather_facts: false\n  environment: "{{ kestrum_environment }}"\n'
                '  tasks:\n    - krv.kestrum.kestrum_facts:\n        cli: "{{ kestrum_cli }}"\n'
                '        check_updates: false\n')
    t = time.monotonic()
    r = fleet.playbook(play=play)
    if r.returncode != 0:
        raise RuntimeError(r.stdout[-3000:])
    return time.monotonic() - t


def rollout(fleet):
    for i in range(fleet.count):
        state = fleet.path('fleet-%d.json.state.json' % i)
        if os.path.exists(state):
            os.unlink(state)
    t = time.monotonic()
    r = fleet.playbook('-e', 'kestrum_serial=25%')
    if r.returncode != 0:
        raise RuntimeError(r.stdout[-3000:])
    return time.monotonic() - t


def hosts_part(build, counts, runs):
    os.environ.setdefault('KESTRUM_FLEET_FORKS', '20')
    print('| hosts | facts run | rollout (serial 25%) |')
    print('|---|---|---|')
    for n in counts:
        fleet = fleet_test.Fleet(build, SOURCE, n)
        try:
            fleet.network()
            fleet.fleets(['plain'] * n, latency=LATENCY, time_scale=1.0)
            fleet.content()
            fleet.sshd()
            for i in range(n):
                fleet.wait_port(fleet.ctl, fleet.address(i), 22)
            fleet.inventory()
            facts = [facts_run(fleet) for _ in range(runs)]
            roll = [rollout(fleet) for _ in range(runs)]
            print('| %d | %s | %s |' % (n, spread(facts), spread(roll)))
        finally:
            fleet.close()
    print('drive latency model: %s, drive time in real time; forks %s; %d runs each, median (min-max)'
          % (LATENCY, os.environ['KESTRUM_FLEET_FORKS'], runs))


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_port(port):
    for _ in range(200):
        try:
            socket.create_connection(('127.0.0.1', port), 1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError('nothing accepts on 127.0.0.1:%d' % port)


def fetch(url):
    with urllib.request.urlopen(url, timeout=60) as r:
        return r.status, r.read()


def wrk(url):
    r = subprocess.run(['timeout', '60', 'wrk', '-t2', '-c32', '-d10s', url], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0 or 'Non-2xx' in r.stdout or 'Socket errors' in r.stdout:
        raise RuntimeError('wrk %s:\n%s' % (url, r.stdout))
    return float(next(ln for ln in r.stdout.splitlines() if ln.startswith('Requests/sec:')).split()[1])


def ab(url, requests=64, clients=8, size=IMAGE_MIB):
    r = subprocess.run(['timeout', '180', 'ab', '-q', '-s', '120', '-t', '120', '-n', str(requests), '-c',
                        str(clients), url], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = dict(ln.split(':', 1) for ln in r.stdout.splitlines() if ':' in ln)
    done = int(lines.get('Complete requests', '0'))
    if r.returncode != 0 or done != requests or int(lines.get('Failed requests', '1')) != 0 or \
            int(lines.get('Non-2xx responses', '0')) != 0:
        raise RuntimeError('ab %s:\n%s' % (url, r.stdout))
    rps = float(lines['Requests per second'].split()[0])
    return rps, rps * size  # MiB/s


def http_part(build, runs):
    build = os.path.abspath(build)
    catalog = os.path.join(build, 'server', 'kestrum-catalog')
    server = os.path.join(build, 'server', 'kestrum-update-server')
    tmp = tempfile.mkdtemp(prefix='kestrum-bench-')
    procs = []
    try:
        with open(os.path.join(SOURCE, 'demo', 'fleet.json')) as f:
            drive = dict((d['path'], d) for d in json.load(f)['drives'])['/dev/sdd']  # Torrand1, target 3E31A0
        drive.pop('volumes', None)
        with open(os.path.join(tmp, 'one.json'), 'w') as f:
            json.dump({'drives': [drive]}, f)
        root = os.path.join(tmp, 'root')
        nginx_port, server_port = free_port(), free_port()
        for args in (['tools', root, 'pirok', '4.7.0'],
                     ['fleet', root, os.path.join(tmp, 'one.json'), str(IMAGE_MIB * 1024 * 1024)],
                     ['sign', root, os.path.join(SOURCE, 'demo', 'keys', 'demo-content.key')],
                     ['static', root, os.path.join(tmp, 'static'), '--listen', '127.0.0.1:%d' % nginx_port]):
            subprocess.run([catalog] + args, check=True, stdout=subprocess.DEVNULL)
        cmd = fleet_test.nginx_command(os.path.join(tmp, 'nginx'), os.path.join(tmp, 'static', 'nginx.conf'),
                                       log=False)
        procs.append(subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))
        procs.append(subprocess.Popen([server, '--root', root, '--bind', '127.0.0.1', '--port', str(server_port),
                                       '--log', os.path.join(tmp, 'server.log')],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))
        wait_port(nginx_port)
        wait_port(server_port)
        info = '/firmware/fum.php?d=latest&f=3E31A0&v=3.11'
        image = '/firmware/3E31A0_3.13/3E31A0'
        servers = (('nginx, static site (one process)', nginx_port), ('kestrum-update-server', server_port))
        for path in (info, image):
            answers = [fetch('http://127.0.0.1:%d%s' % (port, path)) for _, port in servers]
            if answers[0] != answers[1] or answers[0][0] != 200:
                raise RuntimeError('the two servers answer %s differently' % path)
        size = len(fetch('http://127.0.0.1:%d%s' % (nginx_port, image))[1])
        if size != IMAGE_MIB * 1024 * 1024:
            raise RuntimeError('the image has %d bytes' % size)
        print('\nSame content on 127.0.0.1 (answers compared byte for byte first); %d runs, median (min-max)'
              % runs)
        print('| server | information answer, kept connections (wrk -t2 -c32 -d10s) | information answer, '
              'a connection each (ab -n 5000 -c 32) | %d MiB image (ab -n 64 -c 8) |' % IMAGE_MIB)
        print('|---|---|---|---|')
        for name, port in servers:
            kept = [wrk('http://127.0.0.1:%d%s' % (port, info)) for _ in range(runs)]
            each = [ab('http://127.0.0.1:%d%s' % (port, info), 5000, 32, 0)[0] for _ in range(runs)]
            img = [ab('http://127.0.0.1:%d%s' % (port, image)) for _ in range(runs)]
            print('| %s | %s | %s | %s, %s |' % (name, spread(kept, 'req/s', '%.0f'), spread(each, 'req/s', '%.0f'),
                                                 spread([x[0] for x in img], 'req/s', '%.1f'),
                                                 spread([x[1] for x in img], 'MiB/s', '%.0f')))
    finally:
        for p in procs:
            p.kill()
            p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    args = sys.argv[1:]
    runs = 3
    if '--runs' in args:
        runs = int(args[args.index('--runs') + 1])
        del args[args.index('--runs'):args.index('--runs') + 2]
    hosts, http = '--no-hosts' not in args, '--no-http' not in args
    args = [a for a in args if a not in ('--no-hosts', '--no-http')]
    if not args or (hosts and os.geteuid() != 0):
        print(__doc__)
        return 2
    build = args[0]
    counts = [int(a) for a in args[1:]] or [5, 10, 20]
    os.environ.setdefault('KESTRUM_SETTINGS', os.path.join(os.path.abspath(build), 'tests', 'test-settings.conf'))
    if hosts:
        hosts_part(build, counts, runs)
    if http:
        http_part(build, runs)
    return 0


if __name__ == '__main__':
    sys.exit(main())
