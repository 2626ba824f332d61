# Writes every task's result per host as JSON to the file $KESTRUM_FLEET_RESULTS when the
# playbook ends, beside the ordinary screen output (ansible-core has no JSON callback).
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = '''
    name: fleet_results
    type: aggregate
    short_description: every task result as JSON, for the fleet test
    description: Writes a list of {task, host, status, result} to $KESTRUM_FLEET_RESULTS.
'''

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'fleet_results'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.results = []

    def _add(self, result, status):
        self.results.append({'task': result._task.get_name(), 'host': result._host.get_name(),
                             'status': status, 'result': result._result})

    def v2_runner_on_ok(self, result):
        self._add(result, 'ok')

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._add(result, 'failed')

    def v2_runner_on_unreachable(self, result):
        self._add(result, 'unreachable')

    def v2_runner_on_skipped(self, result):
        self._add(result, 'skipped')

    def v2_playbook_on_stats(self, stats):
        path = os.environ.get('KESTRUM_FLEET_RESULTS')
        if path:
            with open(path, 'w') as f:
                json.dump(self.results, f, default=str)
