#!/usr/bin/env node
// Runs the web-platform-tests WebVTT file-parsing tests (*.test files)
// against a command that reads a WebVTT file on standard input and prints
// the --cues JSON document:
//   {"regions": [...], "styleSheets": ["..."], "cues": [...]}
//
//   node wpt-runner.js TEST_DIR COMMAND [ARGS...]
//
// A .test file is: a title line, HTML metadata lines up to a blank line,
// JavaScript assertions up to a "===" line, then the WebVTT body with
// Python-style escapes (\x00, \r, \uFFFD, a backslash before a line break
// joins the lines). The assertions run against `cues` (each cue's `region`
// resolved to one shared object per region id, the last region of an id
// winning, as cue settings resolve it) and `document.styleSheets`.
//
// Numbers are compared at 32-bit float precision (Math.fround on both
// sides), since the attributes the cues may be read back from carry
// floats; otherwise assert_equals compares as testharness.js does
// (SameValue: -0 differs from 0, NaN equals NaN).
//
// Prints "N passed, M failed" and each failure's message. Exit status: 0
// when only the tests listed in EXPECTED_FAILURES fail, 1 otherwise, 77
// (skipped) when TEST_DIR does not exist.
'use strict';

const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

// Tests whose assertions cannot all hold for a parser that follows the
// W3C WebVTT standard's "WebVTT parser algorithm" as written.
const ANCHOR_TESTS =
  'the 14 invalid REGION blocks all have id:6, so cue region:6 resolves to the last of ' +
  'them (anchor 0%,100%, not 100%,100%) and region:7 to region:20 name no region (null)';
const ALIGN_TESTS =
  'expects an unknown alignment after the comma to be ignored and the number kept; ' +
  '"parse the WebVTT cue settings" skips the whole setting ("jump to the step labeled next setting")';
const EXPECTED_FAILURES = {
  'regions-id.test':
    'asserts four different values (2, 1, 3, 4) of the same region1.lines',
  'regions-regionanchor.test': ANCHOR_TESTS,
  'regions-viewportanchor.test': ANCHOR_TESTS,
  'settings-line.test': ALIGN_TESTS + ' (line:100%,middle)',
  'settings-position.test': ALIGN_TESTS + ' (position:1%,middle and position:1%,)',
};

function usage() {
  process.stderr.write('usage: wpt-runner.js TEST_DIR COMMAND [ARGS...]\n');
  process.exit(2);
}

// Python's "unicode_escape" decoding, which the suite's generator applies
// to the body; returns a string of code points.
function unescapeBody(s) {
  const simple = { '\\': '\\', "'": "'", '"': '"', a: '\x07', b: '\b', f: '\f',
                   n: '\n', r: '\r', t: '\t', v: '\v' };
  let out = '';
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c !== '\\' || i + 1 >= s.length) {
      out += c;
      continue;
    }
    const e = s[++i];
    if (e === '\n') continue;
    if (e in simple) {
      out += simple[e];
    } else if (e === 'x' || e === 'u' || e === 'U') {
      const len = e === 'x' ? 2 : e === 'u' ? 4 : 8;
      const hex = s.substr(i + 1, len);
      if (!/^[0-9a-fA-F]+$/.test(hex) || hex.length !== len)
        throw new Error('bad \\' + e + ' escape');
      out += String.fromCodePoint(parseInt(hex, 16));
      i += len;
    } else if (e >= '0' && e <= '7') {
      let j = i;
      while (j < i + 3 && j < s.length && s[j] >= '0' && s[j] <= '7') j++;
      out += String.fromCodePoint(parseInt(s.slice(i, j), 8));
      i = j - 1;
    } else {
      out += '\\' + e;
    }
  }
  return out;
}

function parseTestFile(text) {
  const lines = text.split('\n');
  let i = 0;
  const title = lines[i++];
  while (i < lines.length && lines[i] !== '') i++;  // metadata
  const start = i;
  while (i < lines.length && lines[i] !== '===') i++;
  if (i >= lines.length) throw new Error('no "===" line');
  const script = lines.slice(start, i).join('\n');
  const body = lines.slice(i + 1).join('\n');
  return { title, script, body: unescapeBody(body) };
}

// Enough of CSS for the assertions on style sheets: comments dropped,
// each top-level "selector { ... }" a style rule, at-rules skipped.
function parseCssRules(text) {
  const css = text.replace(/\/\*[\s\S]*?(\*\/|$)/g, ' ');
  const rules = [];
  let i = 0;
  const skipBlock = () => {
    let depth = 0;
    for (; i < css.length; i++) {
      if (css[i] === '{') depth++;
      else if (css[i] === '}' && --depth === 0) { i++; return; }
    }
  };
  while (i < css.length) {
    while (i < css.length && /\s/.test(css[i])) i++;
    if (i >= css.length) break;
    if (css[i] === '@') {
      const semi = css.indexOf(';', i), brace = css.indexOf('{', i);
      if (semi >= 0 && (brace < 0 || semi < brace)) { i = semi + 1; continue; }
      if (brace < 0) break;
      i = brace;
      skipBlock();
      continue;
    }
    const brace = css.indexOf('{', i);
    if (brace < 0) break;
    const selector = css.slice(i, brace).trim().replace(/\s+/g, ' ');
    i = brace;
    skipBlock();
    rules.push({ type: 1, selectorText: selector });
  }
  return rules;
}

const toNumber = (v) =>
  v === 'NaN' || v === 'Infinity' || v === '-Infinity' ? Number(v) : v;

function buildCues(doc) {
  const regions = new Map();
  for (const r of doc.regions || []) {
    const region = {};
    for (const k of Object.keys(r)) region[k] = toNumber(r[k]);
    region.scroll = r.scroll;
    region.id = r.id;
    regions.set(r.id, region);
  }
  const cues = (doc.cues || []).map((c) => {
    const cue = {};
    for (const k of Object.keys(c)) {
      const v = c[k];
      cue[k] = k === 'id' || k === 'text' || k === 'region' ? v : toNumber(v);
    }
    cue.region = c.region === null || c.region === undefined ? null : regions.get(c.region) || null;
    return cue;
  });
  const styleSheets = (doc.styleSheets || []).map((t) => ({ cssRules: parseCssRules(t) }));
  return { cues, document: { styleSheets } };
}

class AssertionError extends Error {}

function sameValue(a, b) {
  if (typeof a === 'number' && typeof b === 'number')
    return Object.is(Math.fround(a), Math.fround(b));
  return Object.is(a, b);
}

function show(v) {
  if (typeof v === 'string') return JSON.stringify(v);
  if (Object.is(v, -0)) return '-0';
  if (v && typeof v === 'object') {
    try { return JSON.stringify(v); } catch (e) { return String(v); }
  }
  return String(v);
}

function fail(description, text) {
  const prefix = description === undefined ? '' : String(description) + ': ';
  throw new AssertionError(prefix + text);
}

const asserts = {
  assert_equals(actual, expected, description) {
    if (!sameValue(actual, expected))
      fail(description, `assert_equals: expected ${show(expected)} but got ${show(actual)}`);
  },
  assert_not_equals(actual, expected, description) {
    if (sameValue(actual, expected))
      fail(description, `assert_not_equals: got disallowed value ${show(actual)}`);
  },
  assert_true(actual, description) {
    if (actual !== true) fail(description, `assert_true: expected true got ${show(actual)}`);
  },
  assert_false(actual, description) {
    if (actual !== false) fail(description, `assert_false: expected false got ${show(actual)}`);
  },
  assert_array_equals(actual, expected, description) {
    if (!actual || actual.length !== expected.length)
      fail(description, `assert_array_equals: lengths differ, expected ${expected.length}`);
    for (let i = 0; i < expected.length; i++)
      if (!sameValue(actual[i], expected[i]))
        fail(description, `assert_array_equals: expected ${show(expected[i])} but got ` +
             `${show(actual[i])} at index ${i}`);
  },
  assert_unreached(description) { fail(description, 'assert_unreached'); },
};

function runTest(file, command) {
  const test = parseTestFile(fs.readFileSync(file, 'utf8'));
  const run = spawnSync(command[0], command.slice(1), {
    input: Buffer.from(test.body, 'utf8'),
    maxBuffer: 1 << 28,
  });
  if (run.error) throw run.error;
  let doc;
  try {
    doc = JSON.parse(run.stdout.toString('utf8'));
  } catch (e) {
    throw new AssertionError(`the command's output is not JSON (exit status ${run.status}): ` +
                             `${e.message}; stderr: ${run.stderr.toString().trim()}`);
  }
  const { cues, document } = buildCues(doc);
  const names = Object.keys(asserts);
  const body = new Function('cues', 'document', 'CSSRule', ...names, test.script);
  body(cues, document, { STYLE_RULE: 1 }, ...names.map((n) => asserts[n]));
  return test.title;
}

function main() {
  const argv = process.argv.slice(2);
  if (argv.length < 2) usage();
  const [dir, ...command] = argv;
  if (!fs.existsSync(dir)) {
    process.stdout.write(`${dir} not found: skipped\n`);
    process.exit(77);
  }
  const files = fs.readdirSync(dir).filter((f) => f.endsWith('.test')).sort();
  let passed = 0, failed = 0, unexpected = 0;
  const messages = [];
  for (const f of files) {
    try {
      runTest(path.join(dir, f), command);
      passed++;
      if (f in EXPECTED_FAILURES) messages.push(`${f}: passed, though expected to fail`);
    } catch (e) {
      failed++;
      const known = EXPECTED_FAILURES[f];
      if (!known) unexpected++;
      const msg = e instanceof AssertionError ? e.message : (e.stack || String(e));
      messages.push(`${f}: FAIL${known ? ' (expected: ' + known + ')' : ''}: ${msg}`);
    }
  }
  process.stdout.write(`${passed} passed, ${failed} failed\n`);
  for (const m of messages) process.stdout.write(m + '\n');
  process.exit(unexpected === 0 && files.length > 0 ? 0 : 1);
}

main();
