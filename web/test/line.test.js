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
  const cases = [
    { name: 'plain bytes pass, no telnet yet', in: [[65, 0xc3, 0xa4, 13]], data: [65, 0xc3, 0xa4, 13], answers: [], telnet: false },
    { name: 'IAC IAC is one 0xFF', in: [[1, IAC, IAC, 2]], data: [1, 255, 2], answers: [], telnet: true },
    { name: 'the board greets: echo and SGA taken', in: [[IAC, WILL, 1, IAC, WILL, 3, 66]], data: [66], answers: [IAC, DO, 1, IAC, DO, 3], telnet: true },
    { name: 'CHARSET offered and TTYPE asked: both refused', in: [[IAC, WILL, 42, IAC, DO, 24]], data: [], answers: [IAC, DONT, 42, IAC, WONT, 24], telnet: true },
    { name: 'an option on already is not answered again', in: [[IAC, WILL, 1, IAC, WILL, 1]], data: [], answers: [IAC, DO, 1], telnet: true },
    { name: 'WONT of an option never on: no answer', in: [[IAC, WONT, 1, IAC, DONT, 3]], data: [], answers: [], telnet: true },
    { name: 'WONT after WILL turns it off, answered once', in: [[IAC, WILL, 1, IAC, WONT, 1, IAC, WONT, 1]], data: [], answers: [IAC, DO, 1, IAC, DONT, 1], telnet: true },
    { name: 'DO SGA agreed, DONT after it', in: [[IAC, DO, 3, IAC, DONT, 3]], data: [], answers: [IAC, WILL, 3, IAC, WONT, 3], telnet: true },
    { name: 'a subnegotiation dropped whole, IAC IAC inside it too', in: [[7, IAC, SB, 42, 1, IAC, IAC, 59, IAC, SE, 8]], data: [7, 8], answers: [], telnet: true },
    { name: 'commands split over chunks', in: [[9, IAC], [WILL], [1, 10, IAC], [IAC, IAC, SB], [24, IAC], [SE, 11]], data: [9, 10, 255, 11], answers: [IAC, DO, 1], telnet: true },
    { name: 'NOP and GA vanish', in: [[IAC, 241, 5, IAC, 249, 6]], data: [5, 6], answers: [], telnet: true },
  ];
  for (const c of cases) {
    const got = run(c.in);
    assert.deepStrictEqual(got.data, c.data, c.name + ': data');
    assert.deepStrictEqual(got.answers, c.answers, c.name + ': answers');
    assert.strictEqual(got.telnet, c.telnet, c.name + ': telnet');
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
    assert.deepStrictEqual([...keyBytes(data, telnet)], want, JSON.stringify(data) + (telnet ? ' telnet' : ' raw'));
});
