// The world one harness run lives in: a throw-away HOME set up so the real
// Claude Code starts without a question, the project's hooks installed by the
// project's own install-hooks, a private tmux server and a tesselo-host over it.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

// Hook event names the pinned Claude Code accepts; a name it does not know
// stops its start-up with a warning screen, so the list must match the version.
export const acceptedHookEvents = [
  'PreToolUse', 'PostToolUse', 'PostToolUseFailure', 'PostToolBatch', 'Notification',
  'UserPromptSubmit', 'UserPromptExpansion', 'SessionStart', 'SessionEnd', 'Stop', 'StopFailure',
  'SubagentStart', 'SubagentStop', 'PreCompact', 'PostCompact', 'PreModelSwitch',
  'PostModelSwitch', 'PermissionRequest', 'PermissionDenied', 'Setup', 'TeammateIdle',
  'TaskCreated', 'TaskCompleted', 'Elicitation', 'ElicitationResult', 'ConfigChange',
  'WorktreeCreate', 'WorktreeRemove', 'InstructionsLoaded', 'CwdChanged', 'FileChanged',
  'DirectoryAdded', 'MessageDisplay', 'PreSkillShellCommand',
];
// The events install-hooks registers: witnessed in every run.
export const contractHookEvents = ['SessionStart', 'UserPromptSubmit', 'Stop', 'Notification', 'SessionEnd'];

export const paneColumns = 200;
export const paneRows = 50;
const apiKey = 'sk-ant-harness-key-0123456789abcdefghij';
const hostReadyTimeoutMs = 5000;
const tmuxSession = 'harness';

const here = path.dirname(new URL(import.meta.url).pathname);
export const witnessScript = path.join(here, 'witness.sh');
export const claudeProgram = path.join(here, 'node_modules', '@anthropic-ai', 'claude-code', 'bin', 'claude.exe');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function writeJson(file, value) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(value, null, 2) + '\n');
}

// What Claude Code would otherwise ask on a first start: onboarding, the key,
// trust in the folder, and whether auto mode should become the default.
function writeClaudeConfig(home, project) {
  writeJson(path.join(home, '.claude.json'), {
    hasCompletedOnboarding: true,
    theme: 'dark',
    autoUpdates: false,
    // A user whose settings name a mode other than "auto" is otherwise asked
    // at start-up whether auto mode should become the default.
    hasSeenAutoDefaultNudge: true,
    customApiKeyResponses: { approved: [apiKey.slice(-20)], rejected: [] },
    projects: { [project]: { hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true } },
  });
  // Bash runs without a dialog; Write still asks, which gives the test its
  // permission prompt. The "auto" mode would ask the model API to judge each
  // call, which a stand-in cannot do.
  writeJson(path.join(home, '.claude', 'settings.json'), {
    permissions: { allow: ['Bash'], defaultMode: 'default' },
  });
}

function addWitness(settingsFile, events, folder) {
  const settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
  settings.hooks ??= {};
  const command = `${witnessScript} ${folder}`;
  for (const event of events) {
    settings.hooks[event] ??= [];
    settings.hooks[event].push({ hooks: [{ type: 'command', command, timeout: 5 }] });
  }
  writeJson(settingsFile, settings);
}

export async function makeSandbox({ buildDir, witnessAll }) {
  // Short: the control socket's path must fit a socket address.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tcl-'));
  const home = path.join(root, 'home');
  const project = path.join(root, 'project');
  const hookLog = path.join(root, 'hooks');
  for (const dir of [home, project, hookLog]) fs.mkdirSync(dir, { recursive: true });
  const sandbox = {
    root, home, project, hookLog,
    tmuxSocket: path.join(root, 'tmux.sock'),
    controlSocket: path.join(root, 'control.sock'),
    cli: path.join(buildDir, 'tesselo-cli'),
    hostProgram: path.join(buildDir, 'tesselo-host'),
    host: null,
  };
  writeClaudeConfig(home, project);

  // Only what the run needs reaches Claude Code, the hooks and tmux: no real
  // credentials, no real config folder.
  sandbox.env = {
    PATH: process.env.PATH,
    HOME: home,
    USER: process.env.USER || 'root',
    LANG: 'C.UTF-8',
    TERM: 'xterm-256color',
    SHELL: '/bin/sh',
    TMPDIR: os.tmpdir(),
    TESSELO_SOCKET: sandbox.controlSocket,
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    DISABLE_AUTOUPDATER: '1',
    ANTHROPIC_API_KEY: apiKey,
  };

  try {
    await run(sandbox.cli, ['install-hooks'], { env: sandbox.env });
    const settingsFile = path.join(home, '.claude', 'settings.json');
    addWitness(settingsFile, witnessAll ? acceptedHookEvents : contractHookEvents, hookLog);
  } catch (error) {
    fs.rmSync(root, { recursive: true, force: true });
    throw new Error(`install-hooks in the throw-away home failed: ${error.message.trim()}`);
  }
  return sandbox;
}

export function tmux(sandbox, args) {
  return run('tmux', ['-S', sandbox.tmuxSocket, ...args], { env: sandbox.env });
}

export async function startWorld(sandbox, apiUrl) {
  sandbox.env.ANTHROPIC_BASE_URL = apiUrl;
  // The server takes its environment from here and hands it to every pane.
  await run('tmux', ['-S', sandbox.tmuxSocket, '-f', '/dev/null', 'new-session', '-d', '-s', tmuxSession,
    '-x', String(paneColumns), '-y', String(paneRows), '-c', sandbox.project], { env: sandbox.env });
  await tmux(sandbox, ['set-option', '-g', 'default-size', `${paneColumns}x${paneRows}`]);
  sandbox.host = spawn(sandbox.hostProgram,
    ['--socket', sandbox.controlSocket, '--tmux-socket', sandbox.tmuxSocket, '--allow-send'],
    { env: sandbox.env, stdio: ['ignore', 'ignore', 'pipe'] });
  sandbox.hostErrors = '';
  sandbox.host.stderr.on('data', (chunk) => { sandbox.hostErrors += chunk; });
  const deadline = Date.now() + hostReadyTimeoutMs;
  for (;;) {
    try {
      await run(sandbox.cli, ['list'], { env: sandbox.env });
      return;
    } catch (error) {
      if (Date.now() > deadline)
        throw new Error(`tesselo-host did not answer within ${hostReadyTimeoutMs} ms: ${sandbox.hostErrors || error.message}`);
      await sleep(100);
    }
  }
}

export async function stopWorld(sandbox, { keep }) {
  if (sandbox.host && sandbox.host.exitCode === null) {
    sandbox.host.kill('SIGTERM');
    await new Promise((resolve) => sandbox.host.once('exit', resolve));
  }
  await tmux(sandbox, ['kill-server']).catch(() => {});
  if (!keep) fs.rmSync(sandbox.root, { recursive: true, force: true });
}

// Opens a pane running Claude Code through the host, so the pane carries
// TESSELO_PANE_ID and TESSELO_SOCKET as any pane the host makes.
export async function openClaudePane(sandbox) {
  const { stdout } = await run(sandbox.cli,
    ['new', '--cwd', sandbox.project, '--command', `exec ${claudeProgram}`], { env: sandbox.env });
  const paneId = stdout.trim().split('\n').pop();
  const { stdout: panes } = await tmux(sandbox, ['list-panes', '-a', '-F', '#{pane_id} #{@tesselo-pane-id}']);
  const row = panes.split('\n').find((line) => line.endsWith(` ${paneId}`));
  if (!row) throw new Error(`no tmux pane carries the id ${paneId}`);
  return { paneId, shortId: paneId.slice(0, 8), tmuxPane: row.split(' ')[0] };
}

export async function closePane(sandbox, pane) {
  await tmux(sandbox, ['kill-pane', '-t', pane.tmuxPane]).catch(() => {});
}
