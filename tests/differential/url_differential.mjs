// Differential test of zembu-urltool against whatwg-url, the URL Standard's reference
// implementation (pinned in package.json beside this file; scripts/setup installs it).
// The pinned version follows the conformance data in tests/data/wpt (ASCII "xn--" labels
// only lower-cased, for one). It declares Node 22 but uses nothing that Node 20 lacks: every
// case below runs through it here.
//
// usage: node url_differential.mjs PATH/TO/zembu-urltool PATH/TO/tests/data/wpt [COUNT]
//
// Takes the inputs of the conformance data, mutates them deterministically (fixed seed):
// case changes, inserted tabs and carriage returns, backslashes, percent-escapes, IPv4 and
// IPv6 host forms, user info and ports; runs each through the tool and through the
// reference, and requires the same outcome: both fail, or both succeed with the same href and
// origin. Two known differences are skipped by `rules`: our blob origin rule, and the few
// code points whose IDNA mapping changed after the Unicode version of the machine's ICU.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { URL } from 'whatwg-url';

const [tool, dataDir, countArg] = process.argv.slice(2);
if (!tool || !dataDir) {
  console.error('usage: node url_differential.mjs ZEMBU_URLTOOL WPT_DATA_DIR [COUNT]');
  process.exit(2);
}
const count = Number(countArg ?? 4000);

// mulberry32: a small deterministic generator, so every run tests the same inputs.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = generator(0x5eed2026);
const pick = (items) => items[Math.floor(random() * items.length)];
const int = (n) => Math.floor(random() * n);

// Seeds: the conformance inputs with their bases, the domain-to-ASCII hosts, and the kind of
// URLs the app sees.
const json = (name) => JSON.parse(readFileSync(`${dataDir}/${name}`, 'utf8'));
const seeds = [];
for (const c of json('urltestdata.json')) {
  if (typeof c === 'object') seeds.push({ input: c.input, base: c.base ?? null });
}
for (const c of json('toascii.json')) {
  if (typeof c === 'object') seeds.push({ input: `https://${c.input}/x`, base: null });
}
for (const input of [
  'https://app.zembu.example/projects/42/files?sort=name&dir=asc#top',
  'https://api.zembu.example/v2/items?ids=1,2,3&fields=name%2Csize',
  'https://cdn.zembu.example/assets/app.3f9a1c.js',
  'blob:https://app.zembu.example/6f1e2b7c-0d2a-4c1e-9a51-3b7f0e5d9c11',
  'mailto:support@zembu.example?subject=Hello%20there',
  'zembu-reveal:17',
  'http://127.0.0.1:8080/api',
  'http://[::1]:3000/',
]) {
  seeds.push({ input, base: null });
}

const codePoints = (s) => Array.from(s);
const insertAt = (s, i, text) => {
  const cps = codePoints(s);
  cps.splice(i, 0, text);
  return cps.join('');
};
const hex = (n, upper) => (upper ? n.toString(16).toUpperCase() : n.toString(16));

function ipv4() {
  const bytes = [int(256), int(256), int(256), int(256)];
  const forms = [
    () => bytes.join('.'),
    () => String(((bytes[0] << 24) >>> 0) + (bytes[1] << 16) + (bytes[2] << 8) + bytes[3]),
    () => bytes.map((b) => '0x' + hex(b, random() < 0.5)).join('.'),
    () => bytes.map((b) => '0' + b.toString(8)).join('.'),
    () => `${bytes[0]}.${(bytes[1] << 16) + (bytes[2] << 8) + bytes[3]}`,
    () => `${bytes[0]}.${bytes[1]}.${(bytes[2] << 8) + bytes[3]}`,
    () => bytes.join('.') + '.',
    () => `${bytes[0]}.${bytes[1]}.${bytes[2]}.${256 + int(1000)}`,
    () => `0x${hex(int(0x7fffffff), false)}${int(10)}`,
    () => `${bytes.join('.')}.${int(256)}`,
    () => `${bytes[0]}.0x`,
    () => `09.${bytes[1]}`,
  ];
  return pick(forms)();
}

function ipv6() {
  const pieces = Array.from({ length: 8 }, () => (random() < 0.4 ? 0 : int(0x10000)));
  const forms = [
    () => pieces.map((p) => hex(p, random() < 0.3)).join(':'),
    () => pieces.slice(0, 3).map((p) => hex(p, false)).join(':') + '::' + hex(pieces[7], false),
    () => '::' + pieces.slice(6).map((p) => hex(p, false)).join(':'),
    () => '::ffff:' + [int(256), int(256), int(256), int(256)].join('.'),
    () => '1::' + [int(300), int(256), int(256), int(256)].join('.'),
    () => '::',
    () => '1:2::3::4',
    () => pieces.map((p) => hex(p, false)).join(':') + ':9',
    () => hex(pieces[0], false) + ':::1',
    () => '::1.2.3',
    () => '0:0:0:0:0:0:0:0',
    () => '1:0:0:2:0:0:0:3',
  ];
  return '[' + pick(forms)() + ']';
}

// Replaces the authority's host (between "//" and the next '/', '?', '#' or end).
function replaceHost(s, host) {
  const start = s.indexOf('//');
  if (start < 0) return `http://${host}/`;
  let end = start + 2;
  while (end < s.length && !'/?#\\'.includes(s[end])) end++;
  const authority = s.slice(start + 2, end);
  const at = authority.lastIndexOf('@');
  return s.slice(0, start + 2) + (at >= 0 ? authority.slice(0, at + 1) : '') + host + s.slice(end);
}

function withAuthorityInsert(s, text) {
  const start = s.indexOf('//');
  return start < 0 ? insertAt(s, int(codePoints(s).length + 1), text) : s.slice(0, start + 2) + text + s.slice(start + 2);
}

const mutations = [
  // Case changes.
  (c) => ({ ...c, input: codePoints(c.input).map((ch) => (random() < 0.3 ? (random() < 0.5 ? ch.toUpperCase() : ch.toLowerCase()) : ch)).join('') }),
  // Tabs and carriage returns (tabs go into the base: the tool's first TAB ends the input).
  (c) => ({ ...c, input: insertAt(c.input, int(codePoints(c.input).length + 1), pick(['\r', '\r\r', ' ', '\f'])) }),
  (c) => (c.base ? { ...c, base: insertAt(c.base, int(codePoints(c.base).length + 1), pick(['\t', '\r', '\t\r'])) } : c),
  // Backslashes.
  (c) => ({ ...c, input: c.input.replace(/\//g, (m) => (random() < 0.5 ? '\\' : m)) }),
  // Percent-escapes.
  (c) => {
    const cps = codePoints(c.input);
    const i = int(cps.length + 1);
    const escape = pick(['%2e', '%2E', '%2e%2e', '%', '%zz', '%41', '%00', '%25', '%7F', '%C3%A9', '%ff', '%2F', '%5C', '%3A', '%40', '%23', '%3F']);
    cps.splice(i, 0, escape);
    return { ...c, input: cps.join('') };
  },
  (c) => ({ ...c, input: codePoints(c.input).map((ch) => (random() < 0.15 && ch.length === 1 && ch.charCodeAt(0) < 128 ? '%' + hex(ch.charCodeAt(0), random() < 0.5).padStart(2, '0') : ch)).join('') }),
  // Dot segments and odd characters.
  (c) => ({ ...c, input: insertAt(c.input, int(codePoints(c.input).length + 1), pick(['/.', '/..', '/./', '/../', '..', '?', '#', '@', ':', '[', ']', '^', '|', '`', '{', '}', '"', "'", '<', '>', ' ', '\u00e9', '\u2603', '\ud83d\ude00', '\u0000', '\u007f', '\u00a0', '\ufeff', '\u200d', 'ß', '.', '\u3002'])) }),
  // IP forms.
  (c) => ({ ...c, input: replaceHost(c.input, ipv4()) }),
  (c) => ({ ...c, input: replaceHost(c.input, ipv6()) }),
  // User info.
  (c) => ({ ...c, input: withAuthorityInsert(c.input, pick(['user@', 'user:pass@', ':@', '@', 'a:b:c@', 'u%40x@', 'us er:p@ss@', '@@', 'user:@', ':pass@'])) }),
  // Ports.
  (c) => ({ ...c, input: replaceHost(c.input, (c.input.match(/\/\/([^/?#\\@]*@)?([^/?#\\:]*)/)?.[2] ?? 'h') + ':' + pick(['', '0', '80', '443', '21', '8080', '65535', '65536', '00080', '1a', '-1', ' 1', String(int(70000))])) }),
  // Scheme swaps.
  (c) => ({ ...c, input: c.input.replace(/^[a-zA-Z][a-zA-Z0-9+.-]*:/, pick(['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:', 'blob:https:', 'foo:', 'data:', 'mailto:', 'zembu-reveal:', 'HTTP:', 'blob:', ''])) }),
];

const cases = [];
for (let i = 0; i < count; i++) {
  let c = seeds[i % seeds.length];
  if (i >= seeds.length || random() < 0.8) {
    const n = 1 + int(3);
    for (let k = 0; k < n; k++) c = pick(mutations)(c);
  }
  // The tool reads one line per case; LF cannot be part of one, and the first TAB ends the
  // input (the parser removes LF and TAB from input anyway).
  const clean = (s) => s.replace(/[\n\t]/g, '\r');
  cases.push({ input: clean(c.input), base: c.base === null ? null : c.base.replace(/\n/g, '\r') });
}

const stdin = cases.map((c) => (c.base === null ? c.input : `${c.input}\t${c.base}`)).join('\n') + '\n';
const run = spawnSync(tool, [], { input: Buffer.from(stdin, 'utf8'), maxBuffer: 1 << 30 });
if (run.status !== 0) {
  console.error(`zembu-urltool failed: status ${run.status} ${run.signal ?? ''}\n${run.stderr}`);
  process.exit(1);
}
const lines = run.stdout.toString('utf8').split('\n');
lines.pop();
if (lines.length !== cases.length) {
  console.error(`zembu-urltool printed ${lines.length} lines for ${cases.length} inputs`);
  process.exit(1);
}

function reference(c) {
  try {
    return c.base === null ? new URL(c.input) : new URL(c.input, c.base);
  } catch {
    return null;
  }
}

// Differences on purpose. Each rule takes our result and the reference's (which differ) and
// tells whether it accounts for the difference. Rules are tried only on a difference, so an
// input that both parsers treat alike is always compared.
// Code points whose IDNA mapping changed after Unicode 15, the table of the ICU on this
// machine (ICU 72); the reference follows a later table. The URL conformance unit test skips
// the same code points.
const idnaChangedAfterUnicode15 = /[\u180e\u206b\u04c0\u2183\u1e9e\u{2f868}]/u;

function decoded(s) {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

const rules = [
  {
    reason: 'IDNA mapping that changed after Unicode 15 (ICU 72 here)',
    explains: (c) => idnaChangedAfterUnicode15.test(decoded(c.input)),
  },
  {
    // Our rule: a blob URL has the origin of its inner URL whatever that URL's scheme; the
    // Standard gives an opaque origin unless the inner URL is http(s).
    reason: "blob origin (our rule)",
    explains: (c, ours, theirs) => {
      if (ours.failure || !theirs || ours.href !== theirs.href) return false;
      if (ours.protocol !== 'blob:' || theirs.origin !== 'null') return false;
      const inner = reference({ input: ours.pathname, base: null });
      return inner === null || !['http:', 'https:'].includes(inner.protocol);
    },
  },
];

function same(ours, theirs) {
  if (ours.failure || theirs === null) return ours.failure === true && theirs === null;
  return ours.href === theirs.href && ours.origin === theirs.origin;
}

let compared = 0;
const skipped = new Map();
const mismatches = [];
cases.forEach((c, i) => {
  const ours = JSON.parse(lines[i]);
  const theirs = reference(c);
  if (same(ours, theirs)) {
    compared++;
    return;
  }
  const rule = rules.find((r) => r.explains(c, ours, theirs));
  if (rule) {
    skipped.set(rule.reason, (skipped.get(rule.reason) ?? 0) + 1);
    if (process.env.SHOW_SKIPPED) {
      console.log('SKIP', rule.reason, JSON.stringify(c), ours.failure ? 'failure' : ours.href,
                  theirs ? theirs.href : 'failure');
    }
    return;
  }
  compared++;
  mismatches.push({
    ...c,
    ours: ours.failure ? 'failure' : `${ours.href} (origin ${ours.origin})`,
    reference: theirs ? `${theirs.href} (origin ${theirs.origin})` : 'failure',
  });
});

// Raw bytes: input that is not UTF-8 and characters that JSON must escape. The tool's
// output must be JSON that Node reads, echo the input with each ill-formed sequence as
// U+FFFD (as Node's UTF-8 decoder does), and parse it as the reference parses the decoded
// text.
const rawLines = [
  Buffer.from('https://h/\xff\x01"\\\x7f\r\u2028\u0000z?\b\f#\x1f', 'latin1'),
  Buffer.from([0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x68, 0x2f, 0xc3, 0x28, 0xed, 0xa0, 0x80]),
  Buffer.from([0x66, 0x6f, 0x6f, 0x3a, 0x2f, 0x2f, 0xe2, 0x82, 0x2f, 0xf0, 0x9f, 0x98]),
  Buffer.from([0x2f, 0xf4, 0x90, 0x80, 0x80, 0x3f, 0xc0, 0xaf, 0x09, 0x68, 0x74, 0x74, 0x70,
               0x3a, 0x2f, 0x2f, 0x62, 0x2f]),
  Buffer.from([0x68, 0x74, 0x74, 0x70, 0x73, 0x3a, 0x2f, 0x2f, 0xff, 0x2e, 0x63, 0x6f, 0x6d]),
];
const rawRun = spawnSync(tool, [], { input: Buffer.concat(rawLines.flatMap((l) => [l, Buffer.from('\n')])) });
const rawOut = rawRun.stdout.toString('utf8').split('\n').slice(0, -1);
if (rawOut.length !== rawLines.length) {
  mismatches.push({ raw: true, ours: `${rawOut.length} lines for ${rawLines.length} inputs` });
}
rawOut.forEach((line, i) => {
  let ours;
  try {
    ours = JSON.parse(line);
  } catch (e) {
    mismatches.push({ raw: i, ours: `not JSON: ${line}` });
    return;
  }
  const text = rawLines[i].toString('utf8');
  const tab = text.indexOf('\t');
  const c = tab < 0 ? { input: text, base: null } : { input: text.slice(0, tab), base: text.slice(tab + 1) };
  compared++;
  if (ours.input !== c.input || !same(ours, reference(c))) {
    const theirs = reference(c);
    mismatches.push({ raw: i, ...c, ours: line, reference: theirs ? theirs.href : 'failure' });
  }
});

let skippedTotal = 0;
for (const n of skipped.values()) skippedTotal += n;
console.log(`url differential: ${cases.length + rawLines.length} inputs, ${compared} compared, ${skippedTotal} skipped`);
for (const [reason, n] of skipped) console.log(`  skipped ${n}: ${reason}`);
for (const m of mismatches.slice(0, 40)) console.log('MISMATCH', JSON.stringify(m));
if (mismatches.length > 0) {
  console.log(`${mismatches.length} mismatches`);
  process.exit(1);
}
