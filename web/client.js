// Morvane's browser client: one WebSocket to the server, whose binary messages carry the
// same bytes a telnet client gets (text with ANSI colour codes and Telnet commands), and
// whose text messages carry what the player types.
'use strict';

(() => {
  const IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
  const ECHO = 1, NAWS = 31;
  const MAX_LINES = 5000;   // scrollback kept in the output pane
  const MAX_HISTORY = 200;  // commands kept for up and down

  const output = document.getElementById('output');
  const form = document.getElementById('line');
  const input = document.getElementById('input');
  const promptLabel = document.getElementById('prompt');
  const status = document.getElementById('status');
  const reconnect = document.getElementById('reconnect');
  const colour = document.getElementById('colour');
  const measure = document.getElementById('measure');

  let socket = null;

  // ---- Telnet: data bytes out of the stream, ECHO and NAWS understood, every other
  // option refused. The server asks for the password field by WILL ECHO (it stops
  // echoing, so should we) and ends it by WONT ECHO. On DO NAWS the page tells the
  // output's size in characters, and again whenever it changes, so the server wraps
  // its lines to the page's width.
  const telnet = {
    state: 'data',
    command: 0,
    serverEchoes: false,
    tellsSize: false,

    reset() {
      this.state = 'data';
      this.serverEchoes = false;
      this.tellsSize = false;
      setMasked(false);
    },

    // Returns the data bytes of `bytes`, acting on the commands among them.
    feed(bytes) {
      const data = [];
      for (const b of bytes) {
        switch (this.state) {
          case 'data':
            if (b === IAC) this.state = 'iac';
            else if (b !== 13 && b !== 0) data.push(b);  // CR LF and CR NUL end lines as LF
            break;
          case 'iac':
            if (b === IAC) {
              data.push(b);
              this.state = 'data';
            } else if (b >= WILL && b <= DONT) {
              this.command = b;
              this.state = 'option';
            } else if (b === SB) {
              this.state = 'sb';
            } else {
              this.state = 'data';  // GA, EOR, NOP and the like mark nothing here
            }
            break;
          case 'option':
            this.negotiate(this.command, b);
            this.state = 'data';
            break;
          case 'sb':
            if (b === IAC) this.state = 'sb-iac';
            break;
          case 'sb-iac':
            this.state = b === SE ? 'data' : 'sb';
            break;
        }
      }
      return new Uint8Array(data);
    },

    negotiate(command, option) {
      if (option === ECHO && command === WILL) {
        if (!this.serverEchoes) {
          this.serverEchoes = true;
          reply(DO, ECHO);
          setMasked(true);
        }
      } else if (option === ECHO && command === WONT) {
        if (this.serverEchoes) {
          this.serverEchoes = false;
          reply(DONT, ECHO);
          setMasked(false);
        }
      } else if (option === NAWS && command === DO) {
        if (!this.tellsSize) {
          this.tellsSize = true;
          send([IAC, WILL, NAWS, ...windowSize(true)]);
        }
      } else if (option === NAWS && command === DONT) {
        if (this.tellsSize) {
          this.tellsSize = false;
          reply(WONT, NAWS);
        }
      } else if (command === WILL) {
        reply(DONT, option);
      } else if (command === DO) {
        reply(WONT, option);
      }
    },
  };

  function send(bytes) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(new Uint8Array(bytes));
  }

  function reply(command, option) {
    send([IAC, command, option]);
  }

  // ---- The output's size in characters: its width without padding over the width of
  // one character of its font, its height over the height of a line.
  let toldSize = '';

  function columnsAndRows() {
    const style = getComputedStyle(output);
    const box = measure.getBoundingClientRect();
    const charWidth = box.width / measure.textContent.length;
    const width = output.clientWidth - parseFloat(style.paddingLeft) -
                  parseFloat(style.paddingRight);
    const height = output.clientHeight - parseFloat(style.paddingTop) -
                   parseFloat(style.paddingBottom);
    const fit = (room, unit) => Math.max(1, Math.min(65535, Math.floor(room / unit) || 1));
    return [fit(width, charWidth), fit(height, box.height)];
  }

  // The NAWS subnegotiation for the current size, or nothing when that was told last
  // (unless `always`). IAC in the size is doubled.
  function windowSize(always) {
    const [columns, rows] = columnsAndRows();
    const key = columns + 'x' + rows;
    if (!always && key === toldSize) return [];
    toldSize = key;
    const bytes = [IAC, SB, NAWS];
    for (const n of [columns >> 8, columns & 255, rows >> 8, rows & 255]) {
      bytes.push(n);
      if (n === IAC) bytes.push(IAC);
    }
    bytes.push(IAC, SE);
    return bytes;
  }

  // ---- ANSI colour codes to styled spans. Only SGR sequences change anything; other
  // escape sequences are dropped.
  const ansi = {
    state: 'text',
    params: '',
    color: 37,
    bold: false,
  };
  let decoder = new TextDecoder('utf-8');
  let line = null;  // the line being written, the last in the pane

  function newLine() {
    line = document.createElement('div');
    line.className = 'l';
    output.appendChild(line);
    while (output.childElementCount > MAX_LINES) output.firstElementChild.remove();
  }

  function appendText(text, className) {
    if (!text) return;
    const last = line.lastElementChild;
    if (last && last.className === className) {
      last.textContent += text;
      return;
    }
    const span = document.createElement('span');
    span.className = className;
    span.textContent = text;
    line.appendChild(span);
  }

  function styleClass() {
    return 'c' + ansi.color + (ansi.bold ? ' bold' : '');
  }

  function applySgr(params) {
    const codes = params === '' ? [0] : params.split(';').map(p => parseInt(p || '0', 10));
    for (const c of codes) {
      if (c === 0) {
        ansi.color = 37;
        ansi.bold = false;
      } else if (c === 1) ansi.bold = true;
      else if (c === 22) ansi.bold = false;
      else if (c >= 30 && c <= 37) ansi.color = c;
      else if (c >= 90 && c <= 97) ansi.color = c - 60;
      else if (c === 39) ansi.color = 37;
    }
  }

  function render(text) {
    let run = '';
    const flush = () => {
      appendText(run, styleClass());
      run = '';
    };
    for (const ch of text) {
      if (ansi.state === 'text') {
        if (ch === '\x1b') {
          flush();
          ansi.state = 'esc';
        } else if (ch === '\n') {
          flush();
          newLine();
        } else {
          run += ch;
        }
      } else if (ansi.state === 'esc') {
        if (ch === '[') {
          ansi.state = 'csi';
          ansi.params = '';
        } else {
          ansi.state = 'text';
        }
      } else {  // csi
        if ((ch >= '0' && ch <= '9') || ch === ';') {
          ansi.params += ch;
        } else {
          if (ch === 'm') applySgr(ansi.params);
          ansi.state = 'text';
        }
      }
    }
    flush();
  }

  // The output follows new text while the reader is at its end: scrolling up stops it,
  // scrolling back down starts it again. A resize keeps it where it was.
  let following = true;
  let seenSize = '';

  function sizeChanged() {
    const size = output.clientWidth + 'x' + output.clientHeight;
    if (size === seenSize) return false;
    seenSize = size;
    return true;
  }

  function atBottom() {
    return output.scrollTop + output.clientHeight >= output.scrollHeight - 4;
  }

  function follow() {
    if (following) output.scrollTop = output.scrollHeight;
  }

  // A scroll that comes with a new size is the browser keeping the reader's place as the
  // lines reflow, not the reader leaving the end.
  output.addEventListener('scroll', () => {
    if (sizeChanged()) follow();
    else following = atBottom();
  });

  function show(fn) {
    fn();
    promptLabel.textContent = line.textContent.slice(-40);
    follow();
  }

  // A new size (window, font or scroll bar) is told to the server, and the end of the
  // output stays in view for a reader who was following it.
  const resized = () => {
    sizeChanged();
    follow();
    if (telnet.tellsSize) send(windowSize(false));
  };
  new ResizeObserver(resized).observe(output);
  new ResizeObserver(resized).observe(measure);

  function notice(text) {
    show(() => {
      if (line.textContent !== '') newLine();
      appendText(text, 'notice');
      newLine();
    });
  }

  // ---- Colour: the server's colours shown or not, remembered in this browser.
  const COLOUR_KEY = 'morvane.colour';

  function showColour(on) {
    colour.checked = on;
    output.classList.toggle('plain', !on);
  }

  function remembered() {
    try {
      return localStorage.getItem(COLOUR_KEY) !== 'off';
    } catch {
      return true;  // storage refused: colour, as by default
    }
  }

  colour.addEventListener('change', () => {
    showColour(colour.checked);
    try {
      localStorage.setItem(COLOUR_KEY, colour.checked ? 'on' : 'off');
    } catch {
      // not remembered where storage is refused; the page still follows the box
    }
  });
  showColour(remembered());

  // ---- Input: a line with history, masked while the server does not echo.
  const history = [];
  let historyAt = 0;
  let draft = '';

  function setMasked(masked) {
    input.type = masked ? 'password' : 'text';
    input.autocomplete = masked ? 'current-password' : 'off';
    input.value = '';
  }

  form.addEventListener('submit', e => {
    e.preventDefault();
    const text = input.value;
    const masked = input.type === 'password';
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(text + '\r\n');
    show(() => {
      if (!masked) appendText(text, 'echo');
      newLine();
    });
    if (!masked && text !== '' && history[history.length - 1] !== text) {
      history.push(text);
      if (history.length > MAX_HISTORY) history.shift();
    }
    historyAt = history.length;
    draft = '';
    input.value = '';
    input.focus();
  });

  input.addEventListener('keydown', e => {
    if (input.type === 'password') return;
    if (e.key === 'ArrowUp' && historyAt > 0) {
      if (historyAt === history.length) draft = input.value;
      input.value = history[--historyAt];
    } else if (e.key === 'ArrowDown' && historyAt < history.length) {
      historyAt++;
      input.value = historyAt === history.length ? draft : history[historyAt];
    } else {
      return;
    }
    e.preventDefault();
    input.setSelectionRange(input.value.length, input.value.length);
  });

  // Focus stays on the input: a click that selects no text, and typing anywhere, go there.
  output.addEventListener('mouseup', () => {
    if (window.getSelection().isCollapsed) input.focus();
  });
  // Keys meant for the page's other controls (space on the colour box) stay there.
  document.addEventListener('keydown', e => {
    const onControl = e.target instanceof Element && e.target.closest('input, button, label');
    if (document.activeElement !== input && !onControl && !e.ctrlKey && !e.metaKey &&
        !e.altKey && e.key.length === 1) {
      input.focus();
    }
  });
  window.addEventListener('focus', () => input.focus());

  // ---- The connection.
  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    socket = new WebSocket(scheme + '//' + location.host + '/ws');
    socket.binaryType = 'arraybuffer';
    telnet.reset();
    decoder = new TextDecoder('utf-8');
    status.textContent = 'Connecting…';
    reconnect.hidden = true;

    socket.addEventListener('open', () => {
      restartTries = 0;
      status.textContent = 'Connected';
      input.focus();
    });
    socket.addEventListener('message', e => {
      const bytes = typeof e.data === 'string' ? new TextEncoder().encode(e.data)
                                               : new Uint8Array(e.data);
      const text = decoder.decode(telnet.feed(bytes), {stream: true});
      show(() => render(text));
    });
    socket.addEventListener('close', e => {
      setMasked(false);
      // 1012, Service Restart: the server restarts in place and is back in a moment, so
      // the page connects again by itself, trying for a while before it gives up.
      if (e.code === 1012) restartTries = 10;
      if (restartTries > 0) {
        restartTries--;
        status.textContent = 'Reconnecting…';
        if (e.code === 1012) notice('The server is restarting: connecting again…');
        setTimeout(connect, 1000);
        return;
      }
      status.textContent = 'Disconnected';
      reconnect.hidden = false;
      notice('The connection has closed.');
    });
  }
  let restartTries = 0;

  reconnect.addEventListener('click', () => {
    connect();
    input.focus();
  });

  newLine();
  connect();
  input.focus();
})();
