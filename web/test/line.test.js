// The page's end of the line without a browser: what the telnet filter keeps, drops and answers
// for what the board sends, and the bytes each key becomes.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { TelnetFilter, keyBytes } = require('../line.js');

const IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

// Feeds the chunks in turn; returns the data kept (as an array) and every answer sent.
function run(chunks) {
  const answers = [];
  const f = new TelnetFilter((a) => answers.push(...a));
  const data = [];
  for (const c of chunks) data.push(...f.feed(Uint8Array.from(c)));
  return { data, answers, telnet: f.telnet };
}

test('telnet: data kept, commands taken out and answered', () => {
  // name, the chunks fed, the data kept, the answers, whether telnet was heard
  const cases = [
    ['plain bytes pass, no telnet yet', [[65, 0xc3, 0xa4, 13]], [65, 0xc3, 0xa4, 13], [], false],
    ['IAC IAC is one 0xFF', [[1, IAC, IAC, 2]], [1, 255, 2], [], true],
    ['the board greets: echo and SGA taken', [[IAC, WILL, 1, IAC, WILL, 3, 66]], [66],
      [IAC, DO, 1, IAC, DO, 3], true],
    ['CHARSET offered and TTYPE asked: both refused', [[IAC, WILL, 42, IAC, DO, 24]], [],
      [IAC, DONT, 42, IAC, WONT, 24], true],
    ['an option on already is not answered again', [[IAC, WILL, 1, IAC, WILL, 1]], [],
      [IAC, DO, 1], true],
    ['WONT of an option never on: no answer', [[IAC, WONT, 1, IAC, DONT, 3]], [], [], true],
    ['WONT after WILL turns it off, answered once', [[IAC, WILL, 1, IAC, WONT, 1, IAC, WONT, 1]],
      [], [IAC, DO, 1, IAC, DONT, 1], true],
    ['DO SGA agreed, DONT after it', [[IAC, DO, 3, IAC, DONT, 3]], [],
      [IAC, WILL, 3, IAC, WONT, 3], true],
    ['a subnegotiation dropped whole, IAC IAC inside it too',
      [[7, IAC, SB, 42, 1, IAC, IAC, 59, IAC, SE, 8]], [7, 8], [], true],
    ['commands split over chunks',
      [[9, IAC], [WILL], [1, 10, IAC], [IAC, IAC, SB], [24, IAC], [SE, 11]],
      [9, 10, 255, 11], [IAC, DO, 1], true],
    ['NOP and GA vanish', [[IAC, 241, 5, IAC, 249, 6]], [5, 6], [], true],
  ];
  for (const [name, chunks, data, answers, telnet] of cases) {
    const got = run(chunks);
    assert.deepStrictEqual(got.data, data, name + ': data');
    assert.deepStrictEqual(got.answers, answers, name + ': answers');
    assert.strictEqual(got.telnet, telnet, name + ': telnet');
  }
});

test('keys: the bytes each becomes', () => {
  const cases = [
    ['\r', true, [13, 0]],
    ['\r', false, [13]],
    ['12\r', true, [49, 50, 13, 0]],
    ['\x7f', true, [8]],
    ['x', true, [120]],
    ['\u00e4\u2500', true, [0xc3, 0xa4, 0xe2, 0x94, 0x80]],
    ['\x1b[A', true, [0, 0x48]],
    ['\x1bOA', true, [0, 0x48]],
    ['\x1b[B', false, [0, 0x50]],
    ['\x1b[D', true, [0, 0x4B]],
    ['\x1b[C', true, [0, 0x4D]],
    ['\x1b[5~', true, [0, 0x49]],
    ['\x1b[6~', true, [0, 0x51]],
    ['\x1bOP', true, [0, 0x3B]],
    ['\x1b[21~', true, [0, 0x44]],
    // The terminal's answer to the cursor probe goes as it is.
    ['\x1b[12;40R', true, [27, 91, 49, 50, 59, 52, 48, 82]],
    ['\x1b', true, [27]],
  ];
  for (const [data, telnet, want] of cases)
    assert.deepStrictEqual([...keyBytes(data, telnet)], want,
      JSON.stringify(data) + (telnet ? ' telnet' : ' raw'));
});
