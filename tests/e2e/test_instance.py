"""The single-instance channel from outside, as a user and as another local user would try
it: where the client listens, who can reach it, profiles side by side, second starts
without a display and before the client is ready."""

import contextlib
import json
import os
import pwd
import re
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CLIENT, IDENTIFIER, LOCAL_PAGES, WINDOW_TITLES, Client, DesktopTestCase, as_user,  # noqa: E402
                     instance_socket, local_user, profile_env, wait_for)

# Takes every name it is given: abstract ones and paths. Reports what it took and, once its
# standard input closes, every byte any connection brought it.
SQUATTER = r"""
import json, os, select, socket, sys
plan = json.loads(sys.argv[1])
listeners, took, refused = [], [], []
for name in plan["abstract"]:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind("\0" + name)
    s.listen(16)
    listeners.append(s)
    took.append("@" + name)
for path in plan["paths"]:
    try:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(path)
        s.listen(16)
        listeners.append(s)
        took.append(path)
    except OSError as error:
        refused.append([path, error.strerror])
for path in plan["dirs"]:
    try:
        os.mkdir(path, 0o777)
        os.chmod(path, 0o777)
        took.append(path)
    except OSError as error:
        refused.append([path, error.strerror])
print(json.dumps({"took": took, "refused": refused}), flush=True)
connections, received = [], []
def take(ready):
    for s in ready:
        if s in listeners:
            c, _ = s.accept()
            connections.append(c)
            received.append("connection")
        elif s in connections:
            data = s.recv(65536)
            if data:
                received.append(data.decode("latin-1"))
            else:
                connections.remove(s)
while True:
    ready, _, _ = select.select(listeners + [sys.stdin] + connections, [], [], 120)
    take(ready)
    if not ready or sys.stdin in ready:
        break
# What arrived before the end was asked for counts too (a busy machine may wake this process
# once for both).
while True:
    ready, _, _ = select.select(listeners + connections, [], [], 0)
    if not ready:
        break
    take(ready)
print(json.dumps({"received": received}), flush=True)
"""


def session_pids(leader):
    """The client and every process it started (they share its session)."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError):
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[3]) == leader:
                    pids.append(int(entry))
    return pids


def listening_unix_sockets(pids):
    """The paths of the listening unix sockets held by these processes ('@…' for abstract).
    A path bound through a directory's descriptor (/proc/self/fd/N/…, for a path too long for
    a socket address) is read through the owner's descriptor."""
    out = subprocess.run(["ss", "-xlpn"], capture_output=True, text=True, timeout=15).stdout
    found = []
    for line in out.splitlines()[1:]:
        owners = [int(p) for p in re.findall(r"pid=(\d+)", line)]
        if set(owners) & set(pids):
            path = line.split()[4]
            m = re.match(r"/proc/self/fd/(\d+)/(.*)", path)
            if m:
                path = os.path.join(os.readlink(f"/proc/{owners[0]}/fd/{m.group(1)}"), m.group(2))
            found.append(path)
    return found


def shown(client, label):
    """Whether a window of this client (several may run on one desktop) is mapped."""
    out = client.desktop.x("xdotool", "search", "--all", "--onlyvisible", "--pid", str(client.proc.pid),
                           "--name", f"^{re.escape(WINDOW_TITLES[label])}$")
    return bool(out.split())


class AttackTest(DesktopTestCase):
    """Another local user takes the old abstract name, and every name and folder it can make
    that a client might use; neither stops a client, and none receives a start."""

    @classmethod
    def set_up_class(cls):
        cls.user = local_user()
        cls.home = tempfile.mkdtemp(prefix="harrowdeck-attack-")
        # A runtime folder that is the other user's (the variable pointing at it by mistake).
        cls.foreign_run = os.path.join(cls.home, "foreign-run")
        os.mkdir(cls.foreign_run)
        os.chown(cls.foreign_run, cls.user.pw_uid, cls.user.pw_gid)
        os.chmod(cls.foreign_run, 0o700)
        os.chmod(cls.home, 0o755)
        cls.own_home = os.path.join(cls.home, "own")
        cls.misled_home = os.path.join(cls.home, "misled")
        for home in (cls.own_home, cls.misled_home):
            os.mkdir(home, 0o700)
            profile_env(home)
        plan = {
            "abstract": [f"{IDENTIFIER}-uid{os.getuid()}",
                         os.path.basename(instance_socket(cls.own_home)),
                         os.path.basename(instance_socket(cls.misled_home))],
            "paths": [instance_socket(cls.own_home),
                      instance_socket(cls.misled_home, runtime=cls.foreign_run)],
            "dirs": [f"/tmp/runtime-{pwd.getpwuid(os.getuid()).pw_name}"],
        }
        cls.squatter = subprocess.Popen([*as_user(cls.user), sys.executable, "-c", SQUATTER, json.dumps(plan)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.closers.append(cls)
        cls.taken = json.loads(cls.squatter.stdout.readline())
        cls.own = Client(cls.desktop, home=cls.own_home)
        cls.closers.append(cls.own)
        cls.misled = Client(cls.desktop, home=cls.misled_home, extra_env={"XDG_RUNTIME_DIR": cls.foreign_run})
        cls.closers.append(cls.misled)
        for client in (cls.own, cls.misled):
            for label in LOCAL_PAGES:
                client.wait_loaded(label)

    @classmethod
    def close(cls):
        if cls.squatter.poll() is None:
            cls.squatter.kill()
            cls.squatter.wait(10)
        for stream in (cls.squatter.stdin, cls.squatter.stdout):
            with contextlib.suppress(OSError):
                stream.close()

    def received(self):
        self.squatter.stdin.close()
        return json.loads(self.squatter.stdout.readline())["received"]

    def test_squatted_names_stop_no_client_and_receive_no_start(self):
        # What the other user could take: the old abstract name, abstract copies of the new
        # names, a socket in the foreign runtime folder, a folder in /tmp. Not the socket in
        # the client's own runtime folder.
        self.assertIn(f"@{IDENTIFIER}-uid{os.getuid()}", self.taken["took"])
        self.assertIn(instance_socket(self.misled_home, runtime=self.foreign_run), self.taken["took"])
        self.assertEqual([path for path, _ in self.taken["refused"]][:1], [instance_socket(self.own_home)])
        for client in (self.own, self.misled):
            self.assertTrue(client.alive(), client.output()[-2000:])
            wait_for(lambda: shown(client, "main"), 30, what="main window")
            code, err, _ = client.second_start("--search-overlay")
            self.assertEqual((code, err), (0, ""))
            wait_for(lambda: shown(client, "search-overlay"), 10, what="search overlay after the second start")
        self.assertEqual(self.received(), [], "the other user's names got no connection")

    def test_every_listening_socket_is_in_a_private_folder_of_the_user(self):
        for client in (self.own, self.misled):
            sockets = listening_unix_sockets(session_pids(client.proc.pid))
            self.assertTrue(sockets, "the client listens for second starts")
            for path in sockets:
                self.assertFalse(path.startswith("@"), f"abstract socket {path}")
                info = os.lstat(os.path.dirname(path))
                self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (os.getuid(), 0o700), path)
        # The misled client listens in its profile's own folder; the other at the runtime
        # folder, with a link to it in its profile.
        self.assertEqual(listening_unix_sockets(session_pids(self.misled.proc.pid)),
                         [instance_socket(self.misled_home, runtime="meeting")])
        self.assertEqual(listening_unix_sockets(session_pids(self.own.proc.pid)), [instance_socket(self.own_home)])
        self.assertEqual(os.readlink(instance_socket(self.own_home, runtime="meeting")),
                         instance_socket(self.own_home))


class PastThePermissionsTest(DesktopTestCase):
    def test_a_listener_of_another_user_gets_no_arguments(self):
        # Only a process that may pass the folder's permissions (as root can) could listen at
        # the meeting place; a start finds it runs as another user and writes it nothing.
        user = local_user()
        home = self.home = tempfile.mkdtemp(prefix="harrowdeck-past-")
        profile_env(home)
        meeting = instance_socket(home, runtime="meeting")
        os.makedirs(os.path.dirname(meeting), mode=0o700)
        plan = {"abstract": [], "paths": [meeting], "dirs": []}
        squatter = subprocess.Popen(
            [*as_user(user), "--inh-caps=+dac_override", "--ambient-caps=+dac_override", sys.executable, "-c",
             SQUATTER, json.dumps(plan)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(json.loads(squatter.stdout.readline())["took"], [meeting])
            env = dict(self.desktop.env(), **profile_env(home))
            done = subprocess.run([CLIENT, "hollbrack://auth/callback?token=" + "x" * 80], env=env,
                                  capture_output=True, timeout=60)
            lines = done.stderr.decode().splitlines()
            self.assertEqual((done.returncode, lines[-1:]), (101, [
                "Torvane Harrowdeck konnte nicht gestartet werden: failed to initialize plugin `single-instance`: "
                "the single-instance channel is held by another user"]))
            squatter.stdin.close()
            self.assertEqual(json.loads(squatter.stdout.readline())["received"], ["connection"], "no byte")
        finally:
            squatter.kill()
            squatter.wait(10)
            squatter.stdout.close()


class ProfilesTest(DesktopTestCase):
    def test_two_homes_run_side_by_side_and_second_starts_meet_their_own(self):
        first = self.__class__.client = Client(self.desktop)
        second = Client(self.desktop)
        self.closers.append(second)
        for client in (first, second):
            for label in LOCAL_PAGES:
                client.wait_loaded(label)
            self.assertEqual(len(client.targets()), 7)
            self.assertTrue(client.alive(), client.output()[-2000:])
        self.assertEqual(second.second_start("--search-overlay")[:2], (0, ""))
        wait_for(lambda: shown(second, "search-overlay"), 10, what="search overlay of the second client")
        time.sleep(0.5)
        self.assertFalse(shown(first, "search-overlay"), "the start on the other home reached only its own client")
        # The profile decides, not the runtime folder the start's environment names.
        self.assertEqual(first.second_start("--search-overlay", env={"XDG_RUNTIME_DIR": ""})[:2], (0, ""))
        wait_for(lambda: shown(first, "search-overlay"), 10, what="search overlay of the first client")


class SecondStartWithoutDisplayTest(DesktopTestCase):
    @classmethod
    def set_up_class(cls):
        cls.client = Client(cls.desktop)
        cls.client.wait_loaded("search-overlay")
        wait_for(lambda: cls.client.mapped("main"), 30, what="main window")

    def hide_search(self):
        if self.client.mapped("search-overlay"):
            self.desktop.x("wmctrl", "-i", "-c", self.client.window_id("search-overlay"))
            wait_for(lambda: not self.client.mapped("search-overlay"), 10, what="search overlay hidden")

    def test_a_second_start_without_a_display_hands_over(self):
        self.hide_search()
        code, err, _ = self.client.second_start("--search-overlay", display=False)
        self.assertEqual((code, err), (0, ""))
        wait_for(lambda: self.client.mapped("search-overlay"), 10, what="search overlay")


class EarlySecondStartTest(DesktopTestCase):
    def test_a_start_arriving_before_the_client_is_ready_is_kept(self):
        client = self.__class__.client = Client(self.desktop)
        # The channel is there before any window; the start waits until the setup step is done.
        wait_for(lambda: os.path.exists(instance_socket(client.home)), 20, interval=0.005, what="the channel")
        self.assertFalse(client.windows(), "no window yet")
        self.assertEqual(client.second_start("--search-overlay")[:2], (0, ""))
        wait_for(lambda: client.mapped("search-overlay"), 20, what="search overlay of the early start")


if __name__ == "__main__":
    unittest.main()
