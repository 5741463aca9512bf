#!/usr/bin/env python3
"""The browser client in a real browser: headless Chromium, driven through its DevTools
protocol over a pipe, opens the page from a running server, creates an account, enters
the game, looks, and says something to a telnet player standing in the same hall, who
must hear it. Checks that the password field was masked, that empty lines keep their
height, that the server wraps to the page's width (told by NAWS) at two sizes so the page
never wraps a line again, that a size holding the byte 255 reaches the server intact,
that the output follows new text after a resize but not while scrolled up, that the
colour box turns colour off and is remembered across a reload, and that the output is a
log in the accessibility tree. Reads the page's text back and saves screenshots of the
page (wide and phone-sized).

    browser_test.py SERVER_BINARY SCREENSHOT_DIR

Chromium is found as $MORVANE_CHROMIUM, or chromium / chromium-browser on PATH.
"""

import base64
import fcntl
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TIMEOUT = 20  # seconds any one wait may take
PROMPT = b"\x1b[35m\r\n>"

HALL = """%%
    Ref: HALL
   Type: start
   Name: Hall
Aliases: HALL

A bare hall with a window onto the web.
%%
"""


def fail(message):
    raise AssertionError(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, probe, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
        time.sleep(0.05)


class Server:
    def __init__(self, binary):
        self.dir = tempfile.mkdtemp(prefix="morvane-browser-")
        self.port = free_port()
        self.web_port = free_port()
        os.mkdir(os.path.join(self.dir, "players"))
        with open(os.path.join(self.dir, "hall.mrj"), "w") as f:
            f.write(HALL)
        with open(os.path.join(self.dir, "config.mrj"), "w") as f:
            f.write(
                "Listen.Address: 127.0.0.1\n"
                f"Listen.Port: {self.port}\n"
                "Data.Dir: .\n"
                "Stats.Rate: 0\n"
                "Account.Id.Min: 10\n"
                "Account.Password.Min: 10\n"
                f"Listen.Web.Port: {self.web_port}\n"
                "Telnet.Negotiate: 1\n"
                "%%\n"
            )
        self.log_path = os.path.join(self.dir, "server.log")
        log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            ["morvane"], executable=binary, cwd=self.dir, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=log)
        log.close()
        wait_for("the server to listen",
                 lambda: "Accepting connections on: " in self.log()
                 or self.proc.poll() is not None)
        if self.proc.poll() is not None:
            fail("server exited:\n" + self.log())
        if "Accepting web connections on: " not in self.log():
            fail("web listener not up:\n" + self.log())

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Telnet:
    """A telnet player: refuses every option and keeps the text it receives."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.text = b""
        self.raw = b""

    def _pump(self, timeout):
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(4096)
        except socket.timeout:
            return
        if not chunk:
            fail("telnet connection closed; received: " + repr(self.text))
        self.raw += chunk
        self._parse()

    def _parse(self):
        out, i, data = bytearray(), 0, self.raw
        while i < len(data):
            b = data[i]
            if b != 255:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(data):
                break
            cmd = data[i + 1]
            if cmd == 255:
                out.append(255)
                i += 2
            elif cmd in (251, 252, 253, 254):
                if i + 2 >= len(data):
                    break
                opt = data[i + 2]
                if cmd == 251:
                    self.sock.sendall(bytes([255, 254, opt]))
                elif cmd == 253:
                    self.sock.sendall(bytes([255, 252, opt]))
                i += 3
            elif cmd == 250:
                end = data.find(bytes([255, 240]), i + 2)
                if end < 0:
                    break
                i = end + 2
            else:
                i += 2
        self.text += bytes(out)
        self.raw = data[i:]

    def read_until(self, needle):
        needle = needle.encode() if isinstance(needle, str) else needle
        deadline = time.monotonic() + TIMEOUT
        while needle not in self.text:
            if time.monotonic() > deadline:
                fail("telnet player never received %r; got %r" % (needle, self.text))
            self._pump(0.2)
        at = self.text.index(needle) + len(needle)
        seen, self.text = self.text[:at], self.text[at:]
        return seen

    def line(self, text, expect):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.read_until(expect)


class Chromium:
    """Headless Chromium with its DevTools protocol on file descriptors 3 and 4."""

    def __init__(self, executable):
        self.profile = tempfile.mkdtemp(prefix="morvane-chromium-")
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()
        # Out of the way of 3 and 4, so the child's dup2 cannot clobber its own sources.
        child_in = fcntl.fcntl(to_chrome_r, fcntl.F_DUPFD, 10)
        child_out = fcntl.fcntl(from_chrome_w, fcntl.F_DUPFD, 10)
        os.close(to_chrome_r)
        os.close(from_chrome_w)

        def plumb():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        args = [executable, "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-quic", "--remote-debugging-pipe",
                "--user-data-dir=" + self.profile]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium will not start as root otherwise
        args.append("about:blank")
        self.proc = subprocess.Popen(args, preexec_fn=plumb, pass_fds=(3, 4),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(child_in)
        os.close(child_out)
        self.next_id = 0
        self.buffer = b""
        self.session = None

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                fail("no answer from Chromium")
            import select
            ready, _, _ = select.select([self.from_chrome], [], [], 0.5)
            if ready:
                chunk = os.read(self.from_chrome, 65536)
                if not chunk:
                    fail("Chromium closed its DevTools pipe")
                self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, session=True, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_chrome, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    fail("%s failed: %s" % (method, reply["error"]))
                return reply.get("result", {})

    def open(self, url):
        target = self.call("Target.createTarget", session=False, url="about:blank")
        attached = self.call("Target.attachToTarget", session=False,
                             targetId=target["targetId"], flatten=True)
        self.session = attached["sessionId"]
        self.call("Page.enable")
        self.call("Runtime.enable")
        self.call("Accessibility.enable")
        self.call("Emulation.setDeviceMetricsOverride", width=1000, height=640,
                  deviceScaleFactor=1, mobile=False)
        self.call("Page.navigate", url=url)

    def eval(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            fail("page script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    def type_line(self, text):
        if text:
            self.call("Input.insertText", text=text)
        for kind in ("keyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", type=kind, key="Enter", code="Enter",
                      windowsVirtualKeyCode=13, nativeVirtualKeyCode=13,
                      **({"text": "\r"} if kind == "keyDown" else {}))

    def frames(self):
        """Returns after two frames were drawn: layout and resize observers have run."""
        self.eval("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")

    def resize(self, width, height, mobile=False):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=mobile)
        self.frames()

    def centre(self, selector):
        return self.eval("(() => { const r = document.querySelector(%s)"
                         ".getBoundingClientRect();"
                         " return [r.x + r.width / 2, r.y + r.height / 2]; })()"
                         % json.dumps(selector))

    def click(self, selector):
        x, y = self.centre(selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                      clickCount=1)
        self.frames()

    def wheel(self, selector, delta):
        x, y = self.centre(selector)
        self.call("Input.dispatchMouseEvent", type="mouseWheel", x=x, y=y, deltaX=0,
                  deltaY=delta)
        self.frames()

    def press_space(self):
        self.call("Input.dispatchKeyEvent", type="keyDown", key=" ", code="Space",
                  windowsVirtualKeyCode=32, text=" ")
        self.call("Input.dispatchKeyEvent", type="keyUp", key=" ", code="Space",
                  windowsVirtualKeyCode=32)
        self.frames()

    def ax_nodes(self, role):
        """The accessibility tree's nodes of `role`: name and properties by name."""
        tree = self.call("Accessibility.getFullAXTree")
        found = []
        for node in tree["nodes"]:
            if node.get("ignored") or node.get("role", {}).get("value") != role:
                continue
            found.append({
                "name": node.get("name", {}).get("value"),
                **{p["name"]: p["value"].get("value") for p in node.get("properties", [])},
            })
        return found

    def screenshot(self, path, width, height, mobile):
        self.resize(width, height, mobile)
        self.eval("document.getElementById('output').scrollTop = 1e9")
        shot = self.call("Page.captureScreenshot", format="png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        os.close(self.to_chrome)
        os.close(self.from_chrome)
        shutil.rmtree(self.profile, ignore_errors=True)


def chromium_path():
    for candidate in (os.environ.get("MORVANE_CHROMIUM"), "chromium", "chromium-browser"):
        if candidate and shutil.which(candidate):
            return shutil.which(candidate)
    fail("no chromium found (install it with scripts/install-deps)")


def create_telnet_player(port):
    t = Telnet(port)
    t.read_until("create a new account:")
    t.line("", "Enter your new account ID:")
    t.line("telnet-player-account", "Enter a password for your account:")
    t.line("telnet-secret-1", "by entering it again:")
    t.line("telnet-secret-1", "Enter a name for your character:")
    t.line("Tessa", "M - Male")
    t.line("f", "- Quit")
    t.line("1", "A bare hall")
    t.read_until(PROMPT)
    return t


# Page-side probes; each returns plain values.
AT_BOTTOM = """(() => { const o = document.getElementById('output');
  return o.scrollTop + o.clientHeight >= o.scrollHeight - 4; })()"""

SCROLL = """(() => { const o = document.getElementById('output');
  return {top: o.scrollTop, height: o.clientHeight, content: o.scrollHeight}; })()"""

GREETING_LINES = """(() => {
  const lines = [...document.querySelectorAll('#output .l')];
  const t = lines.findIndex(l => l.textContent.includes('Copyright'));
  const box = l => l.getBoundingClientRect();
  return {before: lines[t - 1].textContent, after: lines[t + 1].textContent,
          title: box(lines[t]).height, beforeHeight: box(lines[t - 1]).height,
          afterHeight: box(lines[t + 1]).height,
          gap: box(lines[t + 2]).top - box(lines[t]).bottom};
})()"""

# The lines of the reply "You say: FIRST ... LAST" as the page shows them: each line's text,
# its height and the width of its text, the height of an empty line and the room in the
# output; null until the whole reply is there.
SAID_LINES = """((first, last) => {
  const lines = [...document.querySelectorAll('#output .l')];
  const start = lines.findIndex(l => l.textContent.startsWith('You say: ' + first));
  const end = lines.findIndex((l, i) => i >= start && l.textContent.includes(last));
  if (start < 0 || end < 0) return null;
  const o = document.getElementById('output'), style = getComputedStyle(o);
  const said = lines.slice(start, end + 1);
  const width = l => { const r = document.createRange(); r.selectNodeContents(l);
                       return r.getBoundingClientRect().width; };
  return {texts: said.map(l => l.textContent),
          heights: said.map(l => l.getBoundingClientRect().height),
          widths: said.map(width),
          row: lines.find(l => l.textContent === '').getBoundingClientRect().height,
          room: o.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)};
})(%s, %s)"""

SERVER_COLOURS = """(() => {
  const fg = getComputedStyle(document.getElementById('output')).color;
  const spans = [...document.querySelectorAll('#output span.c32, #output span.c33')];
  return {fg, colours: [...new Set(spans.map(s => getComputedStyle(s).color))]};
})()"""


def check_blank_lines(browser):
    """The greeting's empty lines around its title are there and as high as a line."""
    got = browser.eval(GREETING_LINES)
    if got["before"] != "" or got["after"] != "":
        fail("the greeting's empty lines are not lines of their own: %r" % got)
    row = got["title"]
    for name in ("beforeHeight", "afterHeight", "gap"):
        if abs(got[name] - row) > 1:
            fail("an empty line is not as high as a line of text (%.1f px): %r" % (row, got))


def check_wrapped_to_page(browser, tag, width=None):
    """Says 40 words of five characters and checks the reply: the server wrapped it to the
    page's width (each line but the last would not have taken one more word) and the page
    kept each of the server's lines on one row. With `width`, also to that many columns."""
    words = ["%04d%s" % (i, tag) for i in range(40)]
    browser.type_line("say " + " ".join(words))
    probe = SAID_LINES % (json.dumps(words[0]), json.dumps(words[-1]))
    got = wait_for("the long reply on the page", lambda: browser.eval(probe))
    texts, row, room = got["texts"], got["row"], got["room"]
    if len(texts) < 2:
        fail("the long reply was not wrapped at all: %r" % texts)
    char = max(got["widths"]) / max(len(t) for t in texts)
    for i, text in enumerate(texts):
        if got["heights"][i] > 1.5 * row:
            fail("the page wrapped a line of the server again (%.1f px high, a row is %.1f):"
                 " %r" % (got["heights"][i], row, text))
        if got["widths"][i] > room + 0.5:
            fail("a line is wider than the output (%.1f > %.1f px): %r"
                 % (got["widths"][i], room, text))
        if i + 1 < len(texts) and got["widths"][i] <= room - 6 * char:
            fail("the server wrapped narrower than the page (%.1f of %.1f px): %r"
                 % (got["widths"][i], room, texts))
        if width is not None and (len(text) > width or
                                  (i + 1 < len(texts) and len(text) <= width - 6)):
            fail("the lines are not wrapped to the %d columns the server was told: %r"
                 % (width, texts))
    return texts


def told_width(server):
    """The window width the web connection told the server, from its Telnet line."""
    for line in server.log().splitlines():
        if "Telnet for:" in line and "via websocket" in line:
            match = re.search(r"\bNAWS (\d+)x(\d+)", line)
            if not match:
                fail("the web connection agreed no NAWS: " + line)
            return int(match.group(1))
    fail("no Telnet line for the web connection:\n" + server.log())


def check_following(browser, tessa):
    """After a resize the output still follows new text; scrolled up, it stays put, and
    back at the end it follows again."""
    def hear(text):
        tessa.line("say " + text, "You say: " + text)
        wait_for("Tessa's %r on the page" % text,
                 lambda: "Tessa says: " + text in browser.eval(
                     "document.getElementById('output').innerText"))
        browser.frames()

    browser.eval("document.getElementById('output').scrollTop = 1e9")
    wait_for("the output at its end", lambda: browser.eval(AT_BOTTOM))
    browser.resize(600, 420)
    hear("Still with me after the resize?")
    if not browser.eval(AT_BOTTOM):
        fail("the output stopped following new text after a resize: %r" % browser.eval(SCROLL))
    browser.wheel("#output", -100000)
    wait_for("the output scrolled up",
             lambda: browser.eval("document.getElementById('output').scrollTop") == 0)
    hear("Reading the old lines?")
    if browser.eval("document.getElementById('output').scrollTop") != 0:
        fail("new text pulled a reader who scrolled up to the end")
    browser.wheel("#output", 100000)
    wait_for("the output scrolled back to its end", lambda: browser.eval(AT_BOTTOM))
    hear("Welcome back to the end.")
    if not browser.eval(AT_BOTTOM):
        fail("the output did not follow again once scrolled back to its end")


def check_size_with_iac(browser, answer):
    """A window 255 rows high: the size's byte 255 is doubled, so the server reads the
    subnegotiation's end and what is typed next is still a command."""
    browser.resize(1000, 640)  # the font of a wide window
    chrome, row = browser.eval("""(() => {
      const o = document.getElementById('output'), s = getComputedStyle(o);
      return [innerHeight - o.clientHeight + parseFloat(s.paddingTop) +
              parseFloat(s.paddingBottom),
              document.getElementById('measure').getBoundingClientRect().height]; })()""")
    browser.resize(1000, math.ceil(chrome + 255.5 * row))
    rows = browser.eval("""(() => {
      const o = document.getElementById('output'), s = getComputedStyle(o);
      return (o.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom)) /
             document.getElementById('measure').getBoundingClientRect().height; })()""")
    if int(rows) != 255:
        fail("the window was meant to be 255 rows high, it is %.2f" % rows)
    answer("look", "A bare hall")


def colour_box(browser):
    boxes = [b for b in browser.ax_nodes("checkbox") if b["name"] == "Colour"]
    if len(boxes) != 1:
        fail("no single checkbox named Colour: %r" % browser.ax_nodes("checkbox"))
    return boxes[0].get("checked")


def check_colour_toggle(browser):
    """The colour box: checked and coloured at first; unchecked, the server's colours are
    gone, also after a reload; space on the box turns them on again."""
    def coloured():
        got = browser.eval(SERVER_COLOURS)
        if not got["colours"]:
            fail("no coloured text to look at")
        return got["fg"] not in got["colours"]

    if colour_box(browser) != "true" or not coloured():
        fail("colour is not on at first: %r" % browser.eval(SERVER_COLOURS))
    browser.click("#colour")
    if colour_box(browser) != "false" or coloured():
        fail("the colour box did not turn colour off: %s, %r"
             % (colour_box(browser), browser.eval(SERVER_COLOURS)))
    browser.call("Page.reload")
    wait_for("the greeting after the reload", lambda: "create a new account:" in browser.eval(
        "(document.getElementById('output') || {}).innerText || ''"))
    if colour_box(browser) != "false" or coloured():
        fail("colour off was not remembered across a reload: %s, %r"
             % (colour_box(browser), browser.eval(SERVER_COLOURS)))
    browser.eval("document.getElementById('colour').focus()")
    browser.press_space()
    if colour_box(browser) != "true" or not coloured():
        fail("space on the colour box did not turn colour on: %s, %r"
             % (colour_box(browser), browser.eval(SERVER_COLOURS)))


def check_output_is_log(browser):
    logs = browser.ax_nodes("log")
    if [l["name"] for l in logs] != ["Game output"]:
        fail("the output is not the page's one log: %r" % logs)


def main():
    binary, shots = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(shots, exist_ok=True)
    server = Server(binary)
    browser = None
    try:
        tessa = create_telnet_player(server.port)
        browser = Chromium(chromium_path())
        browser.open("http://127.0.0.1:%d/" % server.web_port)

        page = lambda: browser.eval(
            "(document.getElementById('output') || {}).innerText || ''")
        field = lambda: browser.eval("document.activeElement && document.activeElement.id + ':' + "
                                     "document.activeElement.type")

        def answer(text, expect):
            before = len(page())
            browser.type_line(text)
            wait_for(repr(expect) + " on the page", lambda: expect in page()[before:])

        wait_for("the account question", lambda: "create a new account:" in page())
        check_blank_lines(browser)
        check_output_is_log(browser)
        answer("", "Enter your new account ID:")
        if field() != "input:text":
            fail("the account ID field is not a focused plain input: %s" % field())
        answer("browser-player-account", "Enter a password for your account:")
        wait_for("the masked password field", lambda: field() == "input:password")
        answer("browser-secret-1", "by entering it again:")
        if field() != "input:password":
            fail("the verify field is not masked: %s" % field())
        answer("browser-secret-1", "Enter a name for your character:")
        wait_for("the plain field after the password", lambda: field() == "input:text")
        if "browser-secret-1" in page():
            fail("the password was echoed on the page")
        answer("Webber", "M - Male")
        answer("f", "Enter the game")
        answer("1", "A bare hall")
        answer("look", "A bare hall with a window onto the web.")
        answer("say Hello from the web", "You say: Hello from the web")
        heard = tessa.read_until("Hello from the web").decode("utf-8", "replace")
        if "Webber says: Hello from the web" not in heard:
            fail("the telnet player heard: %r" % heard)
        tessa.line("say Welcome, Webber", "You say: Welcome, Webber")
        wait_for("the telnet player's answer on the page",
                 lambda: "Tessa says: Welcome, Webber" in page())

        text = page()
        for expected in ("Enter your new account ID:", "You say: Hello from the web",
                         "Tessa says: Welcome, Webber"):
            if expected not in text:
                fail("page text lacks %r:\n%s" % (expected, text))
        colours = browser.eval(
            "[...document.querySelectorAll('#output span')].map(s => s.className).join(' ')")
        if "c33" not in colours or "c36" not in colours:
            fail("colour codes not rendered: %s" % colours)

        browser.screenshot(os.path.join(shots, "web-client.png"), 1000, 640, False)
        browser.screenshot(os.path.join(shots, "web-client-phone.png"), 390, 700, True)
        log = server.log()
        if "Transport for:" not in log or "websocket" not in log:
            fail("the log does not name the WebSocket transport:\n" + log)

        browser.resize(1000, 640)  # the size the page had when it told the server
        check_wrapped_to_page(browser, "w", told_width(server))
        check_following(browser, tessa)
        check_size_with_iac(browser, answer)
        browser.resize(390, 700, True)
        check_wrapped_to_page(browser, "p")
        check_colour_toggle(browser)
        print("browser test passed; screenshots in " + shots)
    finally:
        if browser:
            browser.close()
        server.stop()


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
