#!/usr/bin/python3
# qdev's report commands as the project's key holder and a developer use them: a key pair made
# once (the secret 0600, never written over), a problem sealed through a real saver and opened
# again both by qdev unlock and by the opener written apart (tools/reports/tests/lock_open.py),
# the report zip and the issue text over a data folder, hang-test and crash-test into a folder,
# and send-reports uploading the sealed bundles to the fake code host on loopback.
# usage: report_commands.py QDEV
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import zipfile

qdev = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
opener = os.path.join(here, '..', '..', '..', 'tools', 'reports', 'tests', 'lock_open.py')


def run(args, env=None, code=0):
    e = dict(os.environ)
    e.pop('QUARREND_TEST_REPORT_KEY', None)
    e.update(env or {})
    r = subprocess.run([qdev] + args, capture_output=True, text=True, env=e, timeout=120)
    assert r.returncode == code, (args, r.returncode, r.stdout, r.stderr)
    return r.stdout + r.stderr


with tempfile.TemporaryDirectory() as d:
    secret = os.path.join(d, 'k')
    public = run(['report-key', 'new', secret]).strip()
    assert re.fullmatch('[0-9a-f]{64}', public), public
    assert stat.S_IMODE(os.stat(secret).st_mode) == 0o600
    before = open(secret).read()
    assert 'never written over' in run(['report-key', 'new', secret], code=1)
    assert open(secret).read() == before
    key = {'QUARREND_TEST_REPORT_KEY': public}

    data = os.path.join(d, 'data') + '/'
    os.makedirs(data)
    out = run(['problem', 'stall', '--text', 'a frame 900 ms late', '--frame', '1200', '--data', data], env=key)
    assert re.search(r'problem: problem-\d{8}-\d{6}-stall saved \(a frame 900 ms late; \d+ KB', out), out
    bundles = sorted(os.listdir(data + 'saves'))
    # Each name's stamp is its own second: the two are told by their ends.
    stall = [b for b in bundles if b.endswith('-stall.zip.locked')]
    assert len(bundles) == 2 and len(stall) == 1 and any(b.endswith('-stall-after.zip.locked') for b in bundles), bundles
    locked = data + 'saves/' + stall[0]
    opened = os.path.join(d, 'b.zip')
    run(['unlock', secret, locked, '--out', opened])
    assert stat.S_IMODE(os.stat(opened).st_mode) == 0o600
    assert 'never written over' in run(['unlock', secret, locked, '--out', opened], code=1)
    z = zipfile.ZipFile(opened)
    assert z.testzip() is None
    assert z.namelist()[:2] == ['problem.txt', 'log-last-lines.txt'], z.namelist()
    text = z.read('problem.txt').decode()
    assert text.startswith('Quarrend problem: stall\na frame 900 ms late\nframe 1200\nat '), text
    # The opener written apart gives the same bytes.
    again = os.path.join(d, 'c.zip')
    subprocess.run(['/usr/bin/python3', opener, open(secret).read().strip(), locked, again], check=True)
    assert open(again, 'rb').read() == open(opened, 'rb').read()
    # Another key doesn't open it; a kind that can't be a file name, or no key, makes nothing.
    other = os.path.join(d, 'k2')
    run(['report-key', 'new', other])
    assert "doesn't open with this key" in run(['unlock', other, locked, '--out', os.path.join(d, 'x')], code=1)
    assert not os.path.exists(os.path.join(d, 'x'))
    run(['problem', '../../evil', '--data', data], env=key, code=2)
    run(['problem', 'hang', '--data', data], code=1)
    assert len(os.listdir(data + 'saves')) == 2

    with open(data + 'quarrend.log', 'w') as f:
        f.write('[    0.000] log: started\n')
    out = run(['report-zip', '--data', data, '--text', 'It froze.'])
    path = re.search(r'report-zip: (\S+)', out).group(1)
    assert os.path.dirname(path) + '/' == data and os.path.basename(path).startswith('quarrend-report-'), path
    names = zipfile.ZipFile(path).namelist()
    assert names[:3] == ['system.txt', 'what-happened.txt', 'quarrend.log'], names
    assert names[-2:] == sorted(bundles, reverse=True), names  # the sealed bundles, the greatest names first

    out = run(['issue-text', '--data', data, '--text', '@someone it froze'])
    assert out.startswith('title: @\u200bsomeone it froze (0.2.1, '), out[:80]
    assert '\n--- comment ---\n**quarrend.log (this run)**\n\n```text\n' in out, out

    hung = os.path.join(d, 'hung') + '/'
    os.makedirs(hung)
    out = run(['hang-test', '--data', hung], env=key)
    hang = [n for n in os.listdir(hung + 'saves') if n.endswith('-hang.zip.locked')]
    assert len(hang) == 1, os.listdir(hung + 'saves')
    run(['unlock', secret, hung + 'saves/' + hang[0], '--out', os.path.join(d, 'h.zip')])
    assert 'hang.dmp' in zipfile.ZipFile(os.path.join(d, 'h.zip')).namelist()

    crashed = os.path.join(d, 'crashed') + '/'
    r = subprocess.run([qdev, 'crash-test', 'segv', '--data', crashed], capture_output=True, timeout=60)
    assert r.returncode == -11, r.returncode
    stem = open(crashed + 'crashed.txt').read().strip()
    assert os.path.exists(crashed + stem + '.txt') and os.path.exists(crashed + stem + '.dmp'), os.listdir(crashed)
    # The sender once: both sealed bundles to the fake code host, each logged, then named in
    # sent.txt; without an upload address nothing can go.
    fake = os.path.join(here, '..', '..', 'update', 'tests', 'fake_code_host.py')
    certs, record, script = os.path.join(d, 'ca'), os.path.join(d, 'record.jsonl'), os.path.join(d, 'script.json')
    with open(script, 'w') as f:
        json.dump({'/v1/problem?version=0.2.1': {'status': 200}}, f)
    host = subprocess.Popen(['/usr/bin/python3', fake, '--cert', certs, '--script', script, '--record', record],
                            stdout=subprocess.PIPE, text=True)
    try:
        port = int(host.stdout.readline().split()[1])
        upload = dict(key, QUARREND_UPLOAD_URL=f'https://127.0.0.1:{port}/v1',
                      QUARREND_TEST_CA=os.path.join(certs, 'cert.pem'))
        assert 'upload address' in run(['send-reports', '--data', data], env=key, code=1)
        out = run(['send-reports', '--data', data], env=upload)
        assert out.count('reports: problem sent\n') == 2, out
        assert "and 2 problem bundles to the project" in out, out
        posted = [json.loads(line) for line in open(record)]
        assert [(p['method'], p['path'], p['content_type']) for p in posted] == \
            [('POST', '/v1/problem?version=0.2.1', 'application/octet-stream')] * 2, posted
        assert sorted(open(data + 'saves/sent.txt').read().split()) == bundles
        assert 'reports: problem sent' not in run(['send-reports', '--data', data], env=upload)  # sent once
    finally:
        host.kill()
        host.wait()
print('report commands: passed')
