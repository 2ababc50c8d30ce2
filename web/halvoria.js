// The page a web caller calls the board from: an 80x25 terminal with the PC's colours, joined
// by a WebSocket to the bridge that served the page, which passes the bytes to the board's
// listener. When the call ends the last screen stays, and the caller may call again.
(function () {
  'use strict';

  // The PC's sixteen text colours, in the order ANSI numbers them (ANSI's 1 is red where the
  // PC's colour 1 is blue, and ANSI's 3, yellow, is the PC's brown).
  const PC_COLOURS = {
    black: '#000000', red: '#AA0000', green: '#00AA00', yellow: '#AA5500',
    blue: '#0000AA', magenta: '#AA00AA', cyan: '#00AAAA', white: '#AAAAAA',
    brightBlack: '#555555', brightRed: '#FF5555', brightGreen: '#55FF55',
    brightYellow: '#FFFF55', brightBlue: '#5555FF', brightMagenta: '#FF55FF',
    brightCyan: '#55FFFF', brightWhite: '#FFFFFF',
  };
  const FONT = '"Halvoria PC", "DejaVu Sans Mono", monospace';

  const statusEl = document.getElementById('status');
  const againEl = document.getElementById('again');

  const term = new Terminal({
    cols: 80,
    rows: 25,
    fontFamily: FONT,
    fontSize: 16,
    lineHeight: 1,
    letterSpacing: 0,
    // A PC shows "bold" as the bright colour, never as a heavier face.
    fontWeight: 'normal',
    fontWeightBold: 'normal',
    drawBoldTextInBrightColors: true,
    minimumContrastRatio: 1,
    cursorStyle: 'underline',
    cursorBlink: true,
    scrollback: 0,
    theme: Object.assign({
      foreground: '#AAAAAA', background: '#000000', cursor: '#AAAAAA',
      cursorAccent: '#000000', selectionBackground: '#5555FF',
    }, PC_COLOURS),
  });
  window.term = term; // for a sysop's look in the browser's console, and the suite's

  let ws = null;
  let filter = null;
  let heard = false; // the board sent something on this call

  function show(state, text) {
    document.body.dataset.call = state;
    statusEl.textContent = text;
    againEl.hidden = state !== 'ended';
  }

  function send(bytes) {
    if (ws && ws.readyState === WebSocket.OPEN && bytes.length) ws.send(bytes);
  }

  function call() {
    if (ws) ws.close(); // never two calls from one page
    term.reset();
    heard = false;
    show('connecting', 'Calling the board . . .');
    filter = new HalvoriaLine.TelnetFilter((answer) => send(Uint8Array.from(answer)));
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const sock = new WebSocket(scheme + '//' + location.host + '/', ['binary']);
    sock.binaryType = 'arraybuffer';
    ws = sock;
    sock.onopen = () => show('on', 'Connected.');
    sock.onmessage = (ev) => {
      if (sock !== ws) return;
      heard = true;
      const data = filter.feed(new Uint8Array(ev.data));
      if (data.length) term.write(data);
    };
    sock.onclose = () => {
      if (sock !== ws) return;
      ws = null;
      show('ended', heard ? 'The call has ended.' : 'The board did not answer.');
      againEl.focus();
    };
    term.focus();
  }

  term.onData((data) => {
    if (!ws) {
      if (document.body.dataset.call === 'ended' && data === '\r') call();
      return;
    }
    send(HalvoriaLine.keyBytes(data, filter.telnet));
  });

  // BEL as the PC's speaker gives it: a short tone (a browser allows sound once the caller
  // has pressed a key on the page, which a bell in answer to typing follows).
  let audio = null;
  term.onBell(() => {
    try {
      audio = audio || new AudioContext();
      const tone = audio.createOscillator();
      const level = audio.createGain();
      tone.frequency.value = 880;
      level.gain.value = 0.1;
      tone.connect(level).connect(audio.destination);
      tone.start();
      tone.stop(audio.currentTime + 0.12);
    } catch {
      // no sound on this machine: the bell is only a courtesy
    }
  });

  againEl.addEventListener('click', call);

  // Measured before the terminal opens: a cell sized on a stand-in font would not fit the
  // shipped one. A page without the font (the build found none) goes on with the fallback.
  // The 80x25 screen as large as the window holds (the line beneath and the margins kept),
  // from the size it has at the font size now: cells grow with the font.
  function fit() {
    const screenEl = document.querySelector('#screen .xterm-screen');
    if (!screenEl || !screenEl.offsetWidth) return;
    const now = term.options.fontSize;
    const room = Math.min((window.innerWidth - 40) / screenEl.offsetWidth,
      (window.innerHeight - 90) / screenEl.offsetHeight);
    const size = Math.max(8, Math.min(40, Math.floor(now * room)));
    if (size !== now) term.options.fontSize = size;
  }
  let fitting = 0;
  window.addEventListener('resize', () => {
    clearTimeout(fitting);
    fitting = setTimeout(fit, 100);
  });

  document.fonts.load('16px "Halvoria PC"').catch(() => []).then(() => {
    term.open(document.getElementById('screen'));
    fit();
    call();
  });
})();
