#!/usr/bin/env python3
"""Opens page.html for one picture in headless Chromium and waits until the web solution has put
its mask (or its error) on the page, through the DevTools protocol on a pipe: dumping the page
after a fixed (virtual) time returned before larger pictures were done.
    webmask.py BROWSER URL OUT.png PROFILE   (PROFILE: the browser's own folder; exit 1 with the
                                              page's error, or none within the time)"""
import base64
import json
import os
import signal
import subprocess
import sys

browser, url, out, profile = sys.argv[1:5]
seconds = 120

# Chromium reads commands from its descriptor 3 and writes answers to its descriptor 4.
to_browser_read, to_browser_write = os.pipe()
from_browser_read, from_browser_write = os.pipe()


def child_setup():
    os.dup2(to_browser_read, 3)
    os.dup2(from_browser_write, 4)


process = subprocess.Popen(
    [browser, '--headless', '--no-sandbox', '--use-gl=swiftshader', '--enable-unsafe-swiftshader',
     f'--user-data-dir={profile}', '--remote-debugging-pipe', 'about:blank'],
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=child_setup,
    pass_fds=(3, 4))
os.close(to_browser_read)
os.close(from_browser_write)
writer = os.fdopen(to_browser_write, 'wb')
reader = os.fdopen(from_browser_read, 'rb')
buffered = b''
next_id = 0

def read_message():
    global buffered
    while b'\0' not in buffered:
        chunk = reader.read1(1 << 20)
        if not chunk:
            raise RuntimeError('the browser closed its pipe')
        buffered += chunk
    message, buffered = buffered.split(b'\0', 1)
    return json.loads(message)

def call(method, params=None, session=None, until_event=None):
    """Sends one command and returns its result (after `until_event`, when given)."""
    global next_id
    next_id += 1
    message = {'id': next_id, 'method': method, 'params': params or {}}
    if session:
        message['sessionId'] = session
    writer.write(json.dumps(message).encode() + b'\0')
    writer.flush()
    result, seen = None, until_event is None
    while result is None or not seen:
        answer = read_message()
        if answer.get('id') == next_id:
            if 'error' in answer:
                raise RuntimeError(f'{method}: {answer["error"]}')
            result = answer['result']
        elif answer.get('method') == until_event:
            seen = True
    return result

status = 1
try:
    def out_of_time(*_):
        raise TimeoutError(f'nothing within {seconds} s')
    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(seconds)
    target = call('Target.createTarget', {'url': 'about:blank'})['targetId']
    session = call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
    call('Page.enable', session=session)
    call('Page.navigate', {'url': url}, session=session, until_event='Page.loadEventFired')
    waited = call('Runtime.evaluate', {
        'expression': '''new Promise((resolve) => {
            const look = () => {
              const mask = document.getElementById('mask').textContent;
              const error = document.getElementById('error').textContent;
              if (mask || error) resolve({mask, error}); else setTimeout(look, 100);
            };
            look();
          })''',
        'awaitPromise': True, 'returnByValue': True}, session=session)
    value = waited['result'].get('value') or {}
    if value.get('mask'):
        with open(out, 'wb') as file:
            file.write(base64.b64decode(value['mask']))
        status = 0
    else:
        print(value.get('error') or 'no answer', file=sys.stderr)
except Exception as error:  # a closed pipe, a protocol error or the alarm
    print(f'no answer: {error}', file=sys.stderr)
finally:
    signal.alarm(0)
    try:
        call('Browser.close')
    except Exception:
        pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
sys.exit(status)
