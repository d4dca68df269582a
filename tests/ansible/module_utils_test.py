"""kelvo.ctrl's reading of a failed run's document: the `error` member of
format 1.1 when it is there, else the messages of format 1.0."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'ansible'))

from ansible_collections.kelvo.ctrl.plugins.module_utils.kelvo_ctrl import failure_of  # noqa: E402


def message(text, code=0, code_name='VORN_OK', errno=None, level='ERROR'):
    return dict(level=level, code=code, code_name=code_name, text=text, errno=errno, source_file='x.cc')


TRANSPORT = [message('Could not write (269) bytes to chdev! (-1)', errno='EPERM'),
             message('Cannot send USIF request!', -5004, 'VORN_ERR_IO', 'EPERM')]


class FailureOf(unittest.TestCase):
    def test_documents(self):
        cases = [
            # 1.0: the command's own line is the last ERROR line; code and
            # errno from the lines of the failure; "VORN_OK" is no code.
            (dict(messages=TRANSPORT + [message('Cannot write entry (vorn2_003/device_reset)', -5004, 'VORN_ERR_IO',
                                                'EPERM')]),
             ('Cannot write entry (vorn2_003/device_reset)', 'VORN_ERR_IO', 'EPERM', None)),
            (dict(messages=TRANSPORT + [message('Failed to read properties!', errno='ENOENT')]),
             ('Failed to read properties!', 'VORN_ERR_IO', 'ENOENT', None)),
            (dict(messages=[message('Invalid device number specified!')]),
             ('Invalid device number specified!', None, None, None)),
            (dict(messages=[message('Writing flash file', level='INFO')], exit_status=1),
             ('kelvo-ctrl exited with status 1', None, None, None)),
            # 1.1: `error` decides, whatever the messages say.
            (dict(messages=TRANSPORT, error=dict(text='Unable to set max. activity threshold!', code=-5004,
                                                 code_name='VORN_ERR_IO', errno=1, errno_name='EPERM',
                                                 path='/kelvo/max_activity_thresh', source_file='thresholds.cc')),
             ('Unable to set max. activity threshold!', 'VORN_ERR_IO', 'EPERM', '/kelvo/max_activity_thresh')),
            (dict(messages=[], error=dict(text='Invalid device number specified!', code=None, code_name=None,
                                          errno=None, errno_name=None, path=None, source_file=None)),
             ('Invalid device number specified!', None, None, None)),
            # A null error (a run that succeeded) leaves the messages to say it.
            (dict(messages=[message('Cannot read default log level', -5004, 'VORN_ERR_IO', 'EIO')], error=None),
             ('Cannot read default log level', 'VORN_ERR_IO', 'EIO', None)),
        ]
        for doc, expected in cases:
            with self.subTest(doc=doc):
                self.assertEqual(failure_of(doc), expected)


if __name__ == '__main__':
    unittest.main()
