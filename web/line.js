// The caller's end of the line, as the board's listener speaks it: telnet on its TCP socket
// (the bridge passes the bytes through untouched), and keys as a PC's terminal program sends
// them. Kept apart from the page so the suite can run it in node as well.
(function (root) {
  'use strict';

  const IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
  const BINARY = 0, ECHO = 1, SGA = 3;

  // What the board may do (it echoes and suppresses go-ahead; binary is harmless), and what
  // we do when asked. Everything else is refused, CHARSET and TTYPE among them: the board's
  // cursor probe, which the terminal answers by itself, finds the page UTF-8.
  const BOARD_MAY = new Set([BINARY, ECHO, SGA]);
  const WE_DO = new Set([BINARY, SGA]);

  // A telnet filter for what the board sends: feed() takes a chunk (a Uint8Array) and returns
  // the data bytes of it; answers to the board's negotiation come out through reply(bytes).
  // A command split over two chunks is carried over. telnet becomes true at the first
  // command, so a listener told to speak raw gets raw bytes back.
  class TelnetFilter {
    constructor(reply) {
      this.reply = reply;
      this.state = 'data';
      this.verb = 0;
      this.board = new Set(); // options the board has on
      this.ours = new Set();  // options we have on
      this.telnet = false;
    }

    feed(chunk) {
      const out = new Uint8Array(chunk.length);
      let n = 0;
      for (const b of chunk) {
        switch (this.state) {
        case 'data':
          if (b === IAC) this.state = 'iac';
          else out[n++] = b;
          break;
        case 'iac':
          this.telnet = true;
          if (b === IAC) {
            out[n++] = IAC;
            this.state = 'data';
          } else if (b >= WILL) {
            this.verb = b;
            this.state = 'option';
          } else if (b === SB) {
            this.state = 'sb';
          } else {
            this.state = 'data'; // NOP, GA, AYT and the rest: nothing to show
          }
          break;
        case 'option':
          this.negotiate(this.verb, b);
          this.state = 'data';
          break;
        case 'sb':
          if (b === IAC) this.state = 'sbiac';
          break;
        case 'sbiac':
          // IAC SE ends it; IAC IAC is a data byte inside it; both are dropped with it.
          this.state = b === SE ? 'data' : 'sb';
          break;
        }
      }
      return out.subarray(0, n);
    }

    // Answers only what changes an option's state, so no two ends can loop on each other.
    negotiate(verb, opt) {
      switch (verb) {
      case WILL:
        if (this.board.has(opt)) return;
        if (BOARD_MAY.has(opt)) {
          this.board.add(opt);
          this.reply([IAC, DO, opt]);
        } else {
          this.reply([IAC, DONT, opt]);
        }
        break;
      case WONT:
        if (!this.board.has(opt)) return;
        this.board.delete(opt);
        this.reply([IAC, DONT, opt]);
        break;
      case DO:
        if (this.ours.has(opt)) return;
        if (WE_DO.has(opt)) {
          this.ours.add(opt);
          this.reply([IAC, WILL, opt]);
        } else {
          this.reply([IAC, WONT, opt]);
        }
        break;
      case DONT:
        if (!this.ours.has(opt)) return;
        this.ours.delete(opt);
        this.reply([IAC, WONT, opt]);
        break;
      }
    }
  }

  // The keys a PC's terminal program sends as a NUL and the key's scan code, as the board's
  // input takes them, from the sequences the terminal makes for them (normal and application
  // cursor modes both).
  const SCAN = new Map([
    ['\x1b[A', 0x48], ['\x1bOA', 0x48], // Up
    ['\x1b[B', 0x50], ['\x1bOB', 0x50], // Down
    ['\x1b[C', 0x4D], ['\x1bOC', 0x4D], // Right
    ['\x1b[D', 0x4B], ['\x1bOD', 0x4B], // Left
    ['\x1b[H', 0x47], ['\x1bOH', 0x47], ['\x1b[1~', 0x47], // Home
    ['\x1b[F', 0x4F], ['\x1bOF', 0x4F], ['\x1b[4~', 0x4F], // End
    ['\x1b[2~', 0x52], ['\x1b[3~', 0x53], // Insert, Delete
    ['\x1b[5~', 0x49], ['\x1b[6~', 0x51], // PgUp, PgDn
    ['\x1bOP', 0x3B], ['\x1bOQ', 0x3C], ['\x1bOR', 0x3D], ['\x1bOS', 0x3E], // F1-F4
    ['\x1b[15~', 0x3F], ['\x1b[17~', 0x40], ['\x1b[18~', 0x41], // F5-F7
    ['\x1b[19~', 0x42], ['\x1b[20~', 0x43], ['\x1b[21~', 0x44], // F8-F10
    ['\x1b[23~', 0x85], ['\x1b[24~', 0x86], // F11, F12
  ]);

  const encoder = new TextEncoder();

  // The bytes for what the terminal hands over (a key, a paste, or its own answer to the
  // board's cursor probe). Enter is CR, followed by NUL on a telnet line (so the byte after
  // it is never taken as part of the line end); Backspace is BS. Text goes as UTF-8, which
  // never holds the byte 0xFF, so nothing typed needs telnet's doubling.
  function keyBytes(data, telnet) {
    const scan = SCAN.get(data);
    if (scan !== undefined) return Uint8Array.of(0, scan);
    const out = [];
    for (const ch of data) {
      if (ch === '\r') {
        out.push(13);
        if (telnet) out.push(0);
      } else if (ch === '\x7f') {
        out.push(8);
      } else {
        for (const b of encoder.encode(ch)) out.push(b);
      }
    }
    return Uint8Array.from(out);
  }

  const api = { TelnetFilter, keyBytes, SCAN };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.HalvoriaLine = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
