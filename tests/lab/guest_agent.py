#!/usr/bin/env python3
"""The lab guest's command loop.

Started by the guest's init, inside the chroot into the host's root, with the
path of the virtio-serial port that leads to the host. Reads one JSON request
a line and writes one JSON answer a line, each carrying the request's "id":

  {"op": "run", "cmd": SH, "timeout": S}   -> {"rc": N, "out": TEXT, "timed_out": B}
  {"op": "spawn", "cmd": SH, "log": PATH}  -> {"pid": N}   (stdout and stderr to PATH)
  {"op": "wait", "pid": N, "timeout": S}   -> {"rc": N or null}  (null: still running)
  {"op": "signal", "pid": N, "sig": N}     -> {}            (to the process group)
  {"op": "read", "path": PATH}             -> {"data": BASE64 or null}
  {"op": "write", "path": PATH, "data": BASE64, "mode": N} -> {}

A failed request answers {"error": TEXT}. The first line written, before any
request, is {"ready": true, "uname": ...}. Commands run with sh -c in a
session of their own, so a signal or a time-out reaches their children too.
"""
import base64
import json
import os
import signal
import subprocess
import sys
import time

spawned = {}


def run(req):
    p = subprocess.Popen(["/bin/sh", "-c", req["cmd"]], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=req.get("timeout", 60))
        timed_out = False
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
        timed_out = True
    return {"rc": p.returncode, "out": out.decode(errors="replace"), "timed_out": timed_out}


def spawn(req):
    with open(req["log"], "ab") as log:
        p = subprocess.Popen(["/bin/sh", "-c", req["cmd"]], stdin=subprocess.DEVNULL, stdout=log,
                             stderr=subprocess.STDOUT, start_new_session=True)
    spawned[p.pid] = p
    return {"pid": p.pid}


def wait(req):
    p = spawned[req["pid"]]
    timeout = req.get("timeout", 0)
    try:
        rc = p.wait(timeout) if timeout else p.poll()
    except subprocess.TimeoutExpired:
        rc = None
    return {"rc": rc}


def send_signal(req):
    try:
        os.killpg(req["pid"], req.get("sig", signal.SIGTERM))
    except ProcessLookupError:
        pass
    return {}


def read(req):
    try:
        with open(req["path"], "rb") as f:
            return {"data": base64.b64encode(f.read()).decode()}
    except FileNotFoundError:
        return {"data": None}


def write(req):
    fd = os.open(req["path"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, req.get("mode", 0o644))
    with os.fdopen(fd, "wb") as f:
        f.write(base64.b64decode(req["data"]))
    return {}


OPS = {"run": run, "spawn": spawn, "wait": wait, "signal": send_signal, "read": read, "write": write}


def main():
    port = sys.argv[1]
    os.makedirs(os.environ.get("HOME", "/tmp/lab-home"), exist_ok=True)
    channel = os.open(port, os.O_RDWR)  # a virtio port opens only once

    def answer(obj):
        data = (json.dumps(obj) + "\n").encode()
        while data:
            data = data[os.write(channel, data):]

    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    answer({"ready": True, "uname": " ".join(os.uname()), "uptime": uptime})
    pending = b""
    while True:
        chunk = os.read(channel, 65536)
        if not chunk:
            time.sleep(0.05)  # no host on the other end yet
            continue
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if not line.strip():
                continue
            req = json.loads(line)
            try:
                reply = OPS[req["op"]](req)
            except Exception as e:  # the host sees it; the loop goes on
                reply = {"error": "%s: %s" % (type(e).__name__, e)}
            reply["id"] = req.get("id")
            answer(reply)


if __name__ == "__main__":
    main()
