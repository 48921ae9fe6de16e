"""The engine's sound streams carry the client's name and icon in the sound server, and the client
runs as before without one."""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Client, DesktopTestCase, wait_for  # noqa: E402

TONE_PAGE = "http://127.0.0.1:8000/tone.html"
BRANDING_THREAD = "voduviz-audio-s"  # the thread's name as Linux keeps it (15 bytes)


class SoundServer:
    """A private PulseAudio server with a null sink, ended on close."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="harrowdeck-pulse-")
        env = dict(os.environ, HOME=self.dir, PULSE_RUNTIME_PATH=self.dir, XDG_RUNTIME_DIR=self.dir)
        env.pop("PULSE_SERVER", None)
        self.proc = subprocess.Popen(
            ["pulseaudio", "--system=false", "-n", "--exit-idle-time=-1", "--daemonize=no",
             "-L", "module-null-sink", "-L", "module-native-protocol-unix"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.address = "unix:" + os.path.join(self.dir, "native")
        wait_for(lambda: os.path.exists(os.path.join(self.dir, "native")), 15, what="sound server socket")
        wait_for(lambda: self.pactl("info") is not None, 15, what="sound server answering")

    def pactl(self, *args):
        env = dict(os.environ, PULSE_SERVER=self.address, HOME=self.dir)
        result = subprocess.run(["pactl", *args], env=env, capture_output=True, text=True, timeout=15)
        return result.stdout if result.returncode == 0 else None

    def list(self, kind):
        return json.loads(self.pactl("--format=json", "list", kind) or "[]")

    def sink_inputs(self):
        return self.list("sink-inputs")

    def close(self):
        with contextlib.suppress(Exception):
            self.proc.terminate()
            self.proc.wait(10)
        with contextlib.suppress(Exception):
            self.proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def descends_from(pid, ancestor):
    """Whether process `pid` is `ancestor` or below it, by the parent ids in /proc."""
    seen = set()
    while pid > 1 and pid not in seen:
        if pid == ancestor:
            return True
        seen.add(pid)
        with open(f"/proc/{pid}/stat") as f:
            pid = int(f.read().rsplit(")", 1)[1].split()[1])
    return False


def build_tree():
    """The CMake build tree of the client under test."""
    folder = os.path.dirname(os.path.abspath(harness.CLIENT))
    while not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
        parent = os.path.dirname(folder)
        if parent == folder:
            raise RuntimeError(f"no build tree above {harness.CLIENT}")
        folder = parent
    return folder


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with contextlib.suppress(OSError), open(f"/proc/{pid}/task/{task}/comm") as f:
            names.append(f.read().strip())
    return names


class BrandedStreamsTest(DesktopTestCase):
    """Each test has a sound server and a client of its own: one of them ends the client."""

    def setUp(self):
        self.sound = SoundServer()
        self.addCleanup(self.sound.close)
        self.client = Client(self.desktop, extra_env={"PULSE_SERVER": self.sound.address})
        self.addCleanup(self.client.close)
        self.main = self.client.navigate_main(TONE_PAGE)

    def play_tone(self):
        """Plays the fixture's tone and answers the one stream it opened."""
        self.assertEqual(self.main.evaluate("playTone()"), "running")
        streams = wait_for(self.sound.sink_inputs, 20, what="a stream in the sound server")
        self.assertEqual(len(streams), 1, streams)
        return streams[0]

    def test_a_tone_played_in_main_is_a_stream_named_after_the_client(self):
        stream = self.play_tone()
        properties = stream["properties"]
        self.assertEqual(properties["application.name"], "TQH VODUVIZ")
        # The engine names its own icon on every stream it opens, which wins over what the
        # environment gives the stream's sound-server client: the client's icon is named there.
        clients = {str(c["index"]): c["properties"] for c in self.sound.list("clients")}
        owner = clients[str(stream["client"])]
        self.assertEqual(owner["application.name"], "TQH VODUVIZ")
        icon = owner.get("application.icon_name")
        # It is the icon the build's install step puts into the icon theme.
        prefix = tempfile.mkdtemp(prefix="harrowdeck-install-")
        try:
            subprocess.run(["cmake", "--install", build_tree(), "--prefix", prefix], check=True,
                           capture_output=True, timeout=60)
            installed = sorted(os.path.relpath(os.path.join(d, f), prefix)
                               for d, _, files in os.walk(prefix) for f in files)
        finally:
            shutil.rmtree(prefix, ignore_errors=True)
        self.assertEqual(installed, [f"share/icons/hicolor/192x192/apps/{icon}.png",
                                     f"share/icons/hicolor/32x32/apps/{icon}.png"])
        # Opened by the engine's helper process, below the client.
        self.assertEqual(properties["application.process.binary"], "QtWebEngineProcess")
        self.assertTrue(descends_from(int(properties["application.process.id"]), self.client.proc.pid))
        self.main.evaluate("stopTone()")
        wait_for(lambda: self.sound.sink_inputs() == [], 20, what="the stream gone")

    def test_no_renaming_round_runs_and_the_client_ends_as_asked(self):
        # No client can rename another's stream: the streams are named at their creation, and
        # no thread starts to rename them once one is there.
        self.play_tone()
        self.assertNotIn(BRANDING_THREAD, thread_names(self.client.proc.pid))
        self.main.evaluate("stopTone()")
        wait_for(lambda: self.sound.sink_inputs() == [], 20, what="the stream gone")
        self.assertNotIn(BRANDING_THREAD, thread_names(self.client.proc.pid))
        os.kill(self.client.proc.pid, signal.SIGTERM)
        self.assertEqual(self.client.proc.wait(30), 0)


class WithoutSoundServerTest(DesktopTestCase):
    @classmethod
    def set_up_class(cls):
        cls.home = tempfile.mkdtemp(prefix="harrowdeck-home-")
        nowhere = "unix:" + os.path.join(cls.home, "no-sound-server")
        cls.client = Client(cls.desktop, home=cls.home, extra_env={"PULSE_SERVER": nowhere})
        cls.main = cls.client.navigate_main(TONE_PAGE)

    def test_the_client_starts_plays_and_runs_on(self):
        wait_for(lambda: self.client.mapped("main"), 30, what="main mapped")
        self.main.evaluate("playTone()")
        # The engine plays into nothing: the page's clock runs all the same.
        wait_for(lambda: self.main.evaluate("toneContext.currentTime") > 0.5, 20, what="the tone's clock")
        self.main.evaluate("stopTone()")
        self.assertTrue(self.client.alive(), self.client.output())
        self.assertEqual(self.main.evaluate("document.title"), "Fixture tone")
        os.kill(self.client.proc.pid, signal.SIGTERM)
        self.assertEqual(self.client.proc.wait(30), 0)


if __name__ == "__main__":
    unittest.main()
