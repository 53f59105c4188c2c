// Drives the real Claude Code through every way a turn ends, and three long
// phases that must not look like an end, in panes under tesselo-host, and
// checks the agent state the host shows for each.
//   node turns.mjs <build folder> [--long-seconds N] [--only a,b] [--out DIR]
// --out writes each scenario's timeline (seconds from the end of the turn)
// and last screen to DIR/<name>.txt. Exits 1 when a check failed, 2 when the
// run could not be made.
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs, promisify } from 'node:util';

import { startModelApi } from './model_api.mjs';

// How soon the host must follow: the end of a turn to idle, a permission
// dialog to blocked, an answer to the dialog to the state after it.
const endToIdleLimitMs = 2000;
const dialogToBlockedLimitMs = 2000;
const answerToStateLimitMs = 2000;
// An interruptible phase lasts this long, so a key press lands well inside it.
const holdMs = 30_000;
// Escape comes this long after what it interrupts has begun.
const escapeAfterMs = 2000;
// A dialog is answered once the blocked limit has passed, so the check sees
// the state while nobody has answered; the refusal waits out Claude Code's
// permission notification too (it comes about 6 s after the dialog).
const dialogAnswerMs = dialogToBlockedLimitMs + 1000;
const dialogNotificationMs = 9000;
// Claude Code's time to draw its input box, and a turn's beyond its longest phase.
const startUpLimitMs = 30_000;
const turnSlackMs = 45_000;
// How long the pane is watched after the ending, and how often.
const afterEndingMs = 5000;
const pollMs = 150;
// Lets the typed prompt land before Enter, and a closed Claude Code's last
// hooks and files before the next one starts or its home goes.
const typingPauseMs = 200;
const closePauseMs = 1500;
// English texts of the pinned version's screen, kept with the time first seen.
const screenMarks = { ready: /for shortcuts|manual mode on/, apiError: /API Error/,
  dialog: /Do you want to (create|make this edit|proceed)/ };
const claudeProgram = path.join(import.meta.dirname, 'node_modules/@anthropic-ai/claude-code/bin/claude.exe');
const apiKey = 'sk-ant-stand-in-key-0123456789abcdefghij';
// /proc counts CPU time in clock ticks.
const tickMs = 1000 / Number(execFileSync('getconf', ['CLK_TCK']));

const { values: options, positionals } = parseArgs({ allowPositionals: true,
  options: { 'long-seconds': { type: 'string', default: '60' }, only: { type: 'string' }, out: { type: 'string' } } });
const longMs = Number(options['long-seconds']) * 1000;
const turnLimitMs = Math.max(holdMs, longMs) + turnSlackMs;

// plan: the stand-in's answers to the turn's requests, in order ({ bash: ms }
// and { write: true } become those tool calls). action: keys pressed waitMs
// after a condition (see `when`); when it `ends` the turn its key press is
// the end, otherwise the stand-in's final answer or its last error is.
// dialog: the state due once the permission dialog is answered. phase: two
// conditions between which the pane must stay working.
const longText = 'The stand-in streams this answer slowly, one word at a time. '.repeat(6);
const escapeAt = (after) => ({ after, waitMs: escapeAfterMs, keys: 'Escape', ends: true });
const atDialog = (waitMs, keys, ends) => ({ after: 'dialog', waitMs, keys, ends });
const writeNote = [{ write: true }, { text: 'The note is written.' }];
const scenarios = [
  { name: 'answer', plan: [{ text: 'Hello from the stand-in.' }] },
  { name: 'escape-streaming', plan: [{ text: longText, streamMs: holdMs }], action: escapeAt('first-token') },
  { name: 'escape-tool', plan: [{ bash: holdMs }, { text: 'Done.' }], action: escapeAt('tool-started') },
  { name: 'escape-permission', plan: writeNote, action: atDialog(dialogAnswerMs, 'Escape', true), dialog: 'idle' },
  // message_start has come, no content yet
  { name: 'escape-before-first-token', plan: [{ text: 'Late.', holdMs }], action: escapeAt('request') },
  // no response at all yet, not even headers
  { name: 'escape-before-response', plan: [{ text: 'Late.', silentMs: holdMs }], action: escapeAt('request') },
  // Claude Code retries, then gives up with StopFailure
  { name: 'api-error', plan: [{ status: 400 }] },
  { name: 'permission-granted', plan: writeNote, action: atDialog(dialogAnswerMs, '1', false), dialog: 'working' },
  // "3. No", after the permission notification
  { name: 'permission-refused', plan: writeNote, action: atDialog(dialogNotificationMs, '3', true), dialog: 'idle' },
  { name: 'long-thinking', plan: [{ text: 'Thought.', holdMs: longMs }], phase: ['request', 'first-token'] },
  { name: 'long-streaming', plan: [{ text: longText, streamMs: longMs }], phase: ['first-token', 'answer-done'] },
  { name: 'long-tool', plan: [{ bash: longMs }, { text: 'Done.' }], phase: ['tool-started', 'tool-finished'] },
  // the user types the next prompt while the model thinks
  { name: 'typing-ahead', plan: [{ text: 'Thought.', holdMs: longMs }], phase: ['request', 'first-token'],
    action: { after: 'request', waitMs: 2000, keys: ['-l', 'the next task'], ends: false } },
];

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const tmux = (world, ...args) => run('tmux', ['-S', world.tmuxSocket, ...args], { env: world.env });
const cli = (world, ...args) => run(world.cli, args, { env: world.env });

// The world of a run, filled in as it comes up so that dropWorld can clean up
// after a start that failed halfway: a throw-away HOME in which Claude Code
// starts without a question, the hooks of the project's own install-hooks, a
// private tmux server and a tesselo-host over it.
async function startWorld(world, buildDir, apiUrl) {
  // Short: the control socket's path must fit a socket address.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tcl-'));
  const home = `${root}/home`;
  Object.assign(world, { root, project: `${root}/project`, tmuxSocket: `${root}/tmux.sock` });
  world.cli = `${buildDir}/tesselo-cli`;
  for (const folder of [world.project, `${home}/.claude`]) fs.mkdirSync(folder, { recursive: true });
  // What a first start would ask: onboarding, the key, trust in the folder,
  // and (for a mode other than "auto" in the settings) whether auto mode
  // should become the default.
  fs.writeFileSync(`${home}/.claude.json`, JSON.stringify({
    hasCompletedOnboarding: true, theme: 'dark', autoUpdates: false, hasSeenAutoDefaultNudge: true,
    customApiKeyResponses: { approved: [apiKey.slice(-20)], rejected: [] },
    projects: { [world.project]: { hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true } },
  }));
  // Bash runs without a dialog and Write asks, which gives the permission
  // dialog; "auto" would have the model API judge each call, which a stand-in cannot.
  const settings = { permissions: { allow: ['Bash'], defaultMode: 'default' } };
  fs.writeFileSync(`${home}/.claude/settings.json`, JSON.stringify(settings));
  // Only what the run needs reaches Claude Code, the hooks and tmux: no real
  // credentials, no real config folder. The tmux server hands it to every pane.
  world.env = {
    PATH: process.env.PATH, HOME: home, USER: process.env.USER || 'root', LANG: 'C.UTF-8', TERM: 'xterm-256color',
    SHELL: '/bin/sh', TESSELO_SOCKET: `${root}/control.sock`, ANTHROPIC_BASE_URL: apiUrl, ANTHROPIC_API_KEY: apiKey,
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1', DISABLE_AUTOUPDATER: '1',
  };
  await cli(world, 'install-hooks');
  await tmux(world, '-f', '/dev/null', 'new-session', '-d', '-x', '200', '-y', '50', '-c', world.project);
  await tmux(world, 'set-option', '-g', 'default-size', '200x50');
  const hostArgs = ['--socket', world.env.TESSELO_SOCKET, '--tmux-socket', world.tmuxSocket];
  world.host = spawn(`${buildDir}/tesselo-host`, hostArgs, { env: world.env, stdio: ['ignore', 'pipe', 'inherit'] });
  world.hostEnded = new Promise((resolve) => world.host.once('exit', resolve));
  // It says so on its output once it listens.
  await new Promise((resolve, reject) => {
    world.host.stdout.once('data', resolve);
    world.hostEnded.then(() => reject(new Error('tesselo-host ended at start')));
  });
}

async function dropWorld(world) {
  world.host?.kill('SIGTERM');
  await world.hostEnded;
  await tmux(world, 'kill-server').catch(() => {});
  // A Claude Code still running writes its files as it goes.
  await sleep(closePauseMs);
  fs.rmSync(world.root, { recursive: true, force: true });
}

// User time plus system time the host has used, in milliseconds. Node reaps
// the host and notes its end in one go, so a host still running has its file.
function hostCpuMs(world) {
  if (world.host.exitCode !== null || world.host.signalCode !== null) return NaN;
  const stat = fs.readFileSync(`/proc/${world.host.pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * tickMs;
}

// A pane running Claude Code, opened through the host as a user would, so it
// carries the host's pane id; `target` is tmux's name for it.
async function openClaudePane(world) {
  const { stdout } = await cli(world, 'new', '--cwd', world.project, '--command', `exec ${claudeProgram}`);
  const id = stdout.trim().split('\n').pop();
  const { stdout: panes } = await tmux(world, 'list-panes', '-a', '-F', '#{pane_id} #{@tesselo-pane-id}');
  const row = panes.split('\n').find((line) => line.endsWith(` ${id}`));
  if (!row) throw new Error(`no tmux pane carries the id ${id}`);
  return { shortId: id.slice(0, 8), target: row.split(' ')[0] };
}

function standInStep(entry, turn) {
  // Marker files around a wait that is not a standalone sleep, which Claude Code refuses.
  const wait = `${process.execPath} -e "setTimeout(() => {}, ${entry.bash})"`;
  const command = `touch ${turn.files}.tool-started && ${wait} && touch ${turn.files}.tool-finished`;
  if (entry.bash) return { tool: { name: 'Bash', input: { command, description: 'Run the slow command' } } };
  // A file of its own: Write refuses to replace a file it has not read.
  const file = { file_path: `${turn.files}.txt`, content: 'A note.\n' };
  return entry.write ? { tool: { name: 'Write', input: file } } : entry;
}

// When a condition first held in the turn: a note of the stand-in, a screen
// mark, or a marker file of the Bash call ('tool-started', 'tool-finished').
function when(turn, name) {
  const file = `${turn.files}.${name}`;
  const noted = turn.notes.find((note) => note.kind === name)?.t;
  return turn.marks[name] ?? noted ?? (fs.existsSync(file) ? fs.statSync(file).mtimeMs : undefined);
}

async function until(turn, condition, deadline) {
  while (when(turn, condition) === undefined) {
    if (Date.now() > deadline) throw new Error(`${turn.name}: timed out waiting for ${condition}`);
    await sleep(50);
  }
  return when(turn, condition);
}

// One look at the pane: the state `tesselo list` shows, the status line (the
// last line under the last rule), the host's CPU time so far. The first look
// at working after the prompt parks a wait for idle, as a user of the host would.
async function look(turn, world) {
  const t = Date.now();
  const asking = [cli(world, 'list'), tmux(world, 'capture-pane', '-p', '-t', turn.pane.target)];
  const [list, screen] = await Promise.all(asking.map((answer) => answer.then((done) => done.stdout, () => '')));
  const row = list.split('\n').find((line) => line.trim().startsWith(turn.pane.shortId));
  const underRule = screen.slice(screen.lastIndexOf('────')).split('\n').slice(1);
  const status = underRule.map((line) => line.trim()).filter(Boolean).pop() ?? '';
  const state = row?.match(/\[(\w+)\]$/)?.[1] ?? 'none';
  turn.looks.push({ t, state, status, cpuMs: hostCpuMs(world) });
  turn.screen = screen;
  for (const [name, pattern] of Object.entries(screenMarks)) if (pattern.test(screen)) turn.marks[name] ??= t;
  if (state !== 'working' || !turn.promptAt || turn.wait) return;
  const args = ['wait', '--panel', turn.pane.shortId, '--until', 'idle', '--timeout', String(turnLimitMs / 1000)];
  const child = spawn(world.cli, args, { env: world.env, stdio: ['ignore', 'ignore', 'inherit'] });
  const wait = { parkedAt: Date.now(), child };
  child.on('exit', (code, signal) => {
    if (!turn.over) Object.assign(wait, { exitAt: Date.now(), status: code ?? signal });
  });
  turn.wait = wait;
}

// Plays one scenario against a fresh Claude Code in a fresh pane, filling `turn`.
async function play(scenario, turn, world, api) {
  Object.assign(turn, { looks: [], marks: {}, notes: [], files: path.join(world.project, scenario.name) });
  api.log = turn.notes;
  api.plan = scenario.plan.map((entry) => standInStep(entry, turn));
  turn.startedAt = Date.now();
  turn.pane = await openClaudePane(world);
  const looking = (async () => { while (!turn.over) await Promise.all([look(turn, world), sleep(pollMs)]); })();
  const keys = (...args) => tmux(world, 'send-keys', '-t', turn.pane.target, ...args);
  try {
    turn.readyAt = await until(turn, 'ready', turn.startedAt + startUpLimitMs);
    await keys('-l', `Play the ${scenario.name} scenario.`);
    await sleep(typingPauseMs);
    turn.promptAt = Date.now();
    await keys('Enter');
    const deadline = turn.promptAt + turnLimitMs;
    if (scenario.action) {
      await until(turn, scenario.action.after, deadline);
      await sleep(scenario.action.waitMs);
      turn.actedAt = Date.now();
      await keys(...[].concat(scenario.action.keys));
    }
    if (scenario.action?.ends) {
      turn.endingAt = turn.actedAt;
    } else if (scenario.plan[0].status) {
      await until(turn, 'apiError', deadline);
      turn.endingAt = turn.notes.findLast((note) => note.kind === 'error-sent').t;
    } else {
      turn.endingAt = await until(turn, 'answer-done', deadline);
    }
    await sleep(turn.endingAt + afterEndingMs - Date.now());
  } finally {
    turn.over = true;
    await looking;
    if (turn.wait?.exitAt === undefined) turn.wait?.child.kill();
    await tmux(world, 'kill-pane', '-t', turn.pane.target).catch(() => {});
    await sleep(closePauseMs);
  }
}

const seconds = (ms) => (Number.isFinite(ms) ? `${(ms / 1000).toFixed(2)} s` : 'never');
const perSecond = (cpuMs, ms) => (cpuMs / (ms / 1000)).toFixed(1);

// What the host must have shown, as failures; the figures line goes to `turn.figures`.
function judge(scenario, turn) {
  const failures = [];
  const figures = { 'start-up': turn.readyAt - turn.startedAt, 'prompt→end': turn.endingAt - turn.promptAt };
  const first = (from, wanted) => turn.looks.find((look) => look.t >= from && wanted(look));
  // The time from `from` to the first look that passes `wanted`, held to `limitMs`.
  const within = (label, from, limitMs, wanted) => {
    const found = first(from, wanted);
    figures[label] = found?.t - from;
    if (!(figures[label] <= limitMs)) failures.push(`${label} ${seconds(figures[label])}, limit ${seconds(limitMs)}`);
    return found;
  };
  // From the first look at working, where the wait was parked.
  const early = first(turn.wait?.parkedAt ?? turn.promptAt, (look) => look.state === 'idle' && look.t < turn.endingAt);
  if (early) failures.push(`idle ${seconds(turn.endingAt - early.t)} before the turn ended`);
  const idle = within('end→idle', turn.endingAt, endToIdleLimitMs, (look) => look.state === 'idle');
  const relapse = idle && first(idle.t, (look) => look.state !== 'idle');
  if (relapse) failures.push(`${relapse.state} again ${seconds(relapse.t - turn.endingAt)} after the ending`);
  const last = turn.looks.at(-1);
  Object.assign(turn, { restMs: last.t - idle?.t, restCpuMs: last.cpuMs - idle?.cpuMs });

  const { wait } = turn;
  const waitMs = wait?.exitAt - turn.endingAt;
  figures['wait ended'] = waitMs;
  if (!wait) failures.push('the pane never showed working, so no wait was parked');
  else if (!(wait.status === 0 && waitMs >= 0 && waitMs <= endToIdleLimitMs))
    failures.push(`wait ended ${seconds(waitMs)} after the ending, status ${wait.status},`
      + ` limit status 0 within 0 to ${seconds(endToIdleLimitMs)}`);

  if (scenario.dialog) {
    within('dialog→blocked', turn.marks.dialog, dialogToBlockedLimitMs, (look) => look.state === 'blocked');
    // A grant may end the turn before the tool's run could be seen: then idle,
    // once the turn has ended, is the state that follows the answer.
    const endedSoon = turn.endingAt - turn.actedAt <= answerToStateLimitMs;
    const idleAfterEnd = (look) => endedSoon && look.t >= turn.endingAt && look.state === 'idle';
    within(`answer→${scenario.dialog}`, turn.actedAt, answerToStateLimitMs,
      (look) => look.state === scenario.dialog || idleAfterEnd(look));
  }
  if (scenario.phase) {
    const [from, to] = scenario.phase.map((name) => when(turn, name));
    const inside = turn.looks.filter((look) => look.t >= from && look.t <= to);
    const wrong = inside.find((look) => look.state !== 'working');
    const phase = `the ${scenario.phase.join(' → ')} phase of ${seconds(to - from)}`;
    if (!inside.length) failures.push(`no look inside ${phase}`);
    if (wrong) failures.push(`${wrong.state} ${seconds(wrong.t - from)} into ${phase}`);
    turn.phaseMs = inside.at(-1)?.t - inside[0]?.t;
    turn.phaseCpuMs = inside.at(-1)?.cpuMs - inside[0]?.cpuMs;
  }
  const parts = Object.entries(figures).map(([label, ms]) => `${label} ${seconds(ms)}`);
  if (scenario.phase) parts.push(`host CPU ${perSecond(turn.phaseCpuMs, turn.phaseMs)} ms/s`);
  turn.figures = `${scenario.name.padEnd(26)} ${parts.join(', ')}${failures.length ? ', FAILED' : ''}`;
  return failures;
}

// The turn as it went, for --out: what the test did, what the stand-in
// noted, and every change of state or status line.
function timeline(turn) {
  const wait = turn.wait ?? {};
  const moments = { 'tesselo new': turn.startedAt, Enter: turn.promptAt, keys: turn.actedAt,
    '=== the turn ends ===': turn.endingAt, [`wait ended, status ${wait.status}`]: wait.exitAt };
  const rows = Object.entries(moments).map(([text, t]) => ({ t, text })).filter((row) => row.t !== undefined);
  rows.push(...turn.notes.map((note) => ({ t: note.t, text: `stand-in: ${note.kind}` })));
  const seen = (look) => `[${look.state}] ${look.status}`;
  const changes = turn.looks.filter((look, i) => seen(look) !== seen(turn.looks[i - 1] ?? {}));
  rows.push(...changes.map((look) => ({ t: look.t, text: seen(look) })));
  const zero = turn.endingAt ?? turn.startedAt;
  const line = (row) => `${((row.t - zero) / 1000).toFixed(2).padStart(8)}  ${row.text}`;
  const lines = rows.sort((a, b) => a.t - b.t).map(line);
  return `${lines.join('\n')}\n\nthe screen at the end:\n${turn.screen?.trimEnd()}\n`;
}

const played = [];
const world = {};
// Ctrl-C takes the tmux server and the host down too.
process.once('SIGINT', () => dropWorld(world).finally(() => process.exit(130)));
try {
  const names = options.only?.split(',') ?? scenarios.map((scenario) => scenario.name);
  const chosen = scenarios.filter((scenario) => names.includes(scenario.name));
  const usage = 'usage: run <build folder> [--long-seconds N (above 0)] [--only a,b] [--out DIR]';
  if (positionals.length !== 1 || !(longMs > 0)) throw new Error(usage);
  if (chosen.length !== names.length) throw new Error(`--only takes ${scenarios.map((s) => s.name).join(', ')}`);
  if (!fs.existsSync(claudeProgram)) throw new Error(`Claude Code is not installed: no ${claudeProgram}`);
  const api = await startModelApi();
  await startWorld(world, path.resolve(positionals[0]), api.url);
  for (const scenario of chosen) {
    const turn = { name: scenario.name };
    played.push(turn);
    await play(scenario, turn, world, api);
    turn.failures = judge(scenario, turn);
    console.log(`${scenario.name}: ${turn.failures.join('; ') || 'ok'}`);
  }
} catch (error) {
  // A host that ended by itself failed, whatever else broke with it.
  const hostEnd = world.host?.exitCode ?? world.host?.signalCode;
  process.exitCode = hostEnd == null ? 2 : 1;
  console.error(`claude turns: ${hostEnd == null ? 'the run could not be made' : `tesselo-host ended (${hostEnd})`}`
    + `: ${error.message}`);
} finally {
  if (options.out) fs.mkdirSync(options.out, { recursive: true });
  for (const turn of options.out ? played : []) fs.writeFileSync(`${options.out}/${turn.name}.txt`, timeline(turn));
  if (world.root) await dropWorld(world);
}

const judged = played.filter((turn) => turn.failures);
if (judged.length) console.log(`\n${judged.map((turn) => turn.figures).join('\n')}`);
const total = (key) => judged.reduce((sum, turn) => sum + (turn[key] || 0), 0);
if (total('phaseMs') > 0) {
  console.log(`host CPU: ${perSecond(total('phaseCpuMs'), total('phaseMs'))} ms per second of a running turn,`
    + ` ${perSecond(total('restCpuMs'), total('restMs'))} ms/s with the pane at rest, both polled as above`);
}
const failed = judged.flatMap((turn) => turn.failures.map((failure) => `${turn.name}: ${failure}`));
if (failed.length) console.error(`\n${failed.length} check(s) failed:\n  ${failed.join('\n  ')}`);
// Stand-in answers still held, and the stand-in itself, end with the process.
process.exit(process.exitCode ?? (failed.length ? 1 : 0));
