#!/usr/bin/env python3
"""Scale of the Ansible rollout: wall time of the facts run and of the rolling update
over 5, 10 and 20 hosts (network namespaces with sshd, as the fleet test makes them),
every drive with a latency model, and the firmware-information answer's requests per
second from nginx with the content tool's static site beside kestrum-update-server on
the same content (wrk, 10 s, 32 connections, on the bridge address only).

bench/fleet_rollout.py BUILD_DIR [HOSTS...] [--runs N]   (root; default hosts 5 10 20, 3 runs)
"""

import os
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'fleet'))
import fleet_test  # noqa: E402

LATENCY = {'commandUs': 300, 'mbPerSecond': 400}


def spread(xs):
    return '%.1f s (%.1f-%.1f)' % (statistics.median(xs), min(xs), max(xs))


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


def wrk(fleet, url):
    r = subprocess.run(['ip', 'netns', 'exec', fleet.ctl, 'wrk', '-t2', '-c32', '-d10s', url],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for line in r.stdout.splitlines():
        if line.startswith('Requests/sec:'):
            return float(line.split()[1])
    raise RuntimeError(r.stdout + r.stderr)


def main():
    args = [a for a in sys.argv[1:]]
    runs = 3
    if '--runs' in args:
        runs = int(args[args.index('--runs') + 1])
        del args[args.index('--runs'):args.index('--runs') + 2]
    if not args or os.geteuid() != 0:
        print(__doc__)
        return 2
    build = args[0]
    counts = [int(a) for a in args[1:]] or [5, 10, 20]
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    os.environ.setdefault('KESTRUM_FLEET_FORKS', '20')
    os.environ.setdefault('KESTRUM_SETTINGS', os.path.join(os.path.abspath(build), 'tests', 'test-settings.conf'))
    print('| hosts | facts run | rollout (serial 25%) |')
    print('|---|---|---|')
    rps = None
    for n in counts:
        fleet = fleet_test.Fleet(build, source, n)
        try:
            fleet.network()
            fleet.fleets(['plain'] * n, latency=LATENCY)
            fleet.content()
            fleet.sshd()
            for i in range(n):
                fleet.wait_port(fleet.ctl, fleet.address(i), 22)
            fleet.inventory()
            facts = [facts_run(fleet) for _ in range(runs)]
            roll = [rollout(fleet) for _ in range(runs)]
            print('| %d | %s | %s |' % (n, spread(facts), spread(roll)))
            if rps is None:
                fleet.start(['ip', 'netns', 'exec', fleet.ctl, fleet.server, '--root', fleet.path('root'),
                             '--bind', fleet_test.SUBNET + '1', '--port', '8081'], 'server.log')
                fleet.wait_port(fleet.ctl, fleet_test.SUBNET + '1', 8081)
                q = '/firmware/fum.php?d=latest&f=3E31A0&v=3.11'
                rps = ([wrk(fleet, 'http://%s1:%d%s' % (fleet_test.SUBNET, fleet_test.NGINX_PORT, q))
                        for _ in range(runs)],
                       [wrk(fleet, 'http://%s1:8081%s' % (fleet_test.SUBNET, q)) for _ in range(runs)])
        finally:
            fleet.close()
    if rps:
        for name, xs in zip(('nginx, static site (one process)', 'kestrum-update-server'), rps):
            print('firmware-information answer, %s: %.0f req/s (%.0f-%.0f)' % (name, statistics.median(xs),
                                                                              min(xs), max(xs)))
    print('drive latency model: %s; %d runs each' % (LATENCY, runs))
    return 0


if __name__ == '__main__':
    sys.exit(main())
