// The world a run lives in: a throw-away HOME in which the real Claude Code
// starts without a question, the hooks of the project's own install-hooks, a
// private tmux server and a tesselo-host over it.
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

export const run = promisify(execFile);
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const claudeProgram = path.join(import.meta.dirname, 'node_modules/@anthropic-ai/claude-code/bin/claude.exe');
const apiKey = 'sk-ant-stand-in-key-0123456789abcdefghij';

export const tmux = (world, ...args) => run('tmux', ['-S', world.tmuxSocket, ...args], { env: world.env });
export const cli = (world, ...args) => run(world.cli, args, { env: world.env });

// The folders and files; startWorld brings up the rest. Apart so that
// dropWorld can clean up after a start that failed halfway.
export function makeWorld(buildDir, apiUrl) {
  // Short: the control socket's path must fit a socket address.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tcl-'));
  const home = `${root}/home`;
  const world = { root, project: `${root}/project`, tmuxSocket: `${root}/tmux.sock`, cli: `${buildDir}/tesselo-cli` };
  fs.mkdirSync(world.project);
  fs.mkdirSync(`${home}/.claude`, { recursive: true });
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
  // credentials, no real config folder.
  world.env = {
    PATH: process.env.PATH, HOME: home, USER: process.env.USER || 'root', LANG: 'C.UTF-8',
    TERM: 'xterm-256color', SHELL: '/bin/sh', TMPDIR: os.tmpdir(),
    TESSELO_SOCKET: path.join(root, 'control.sock'), ANTHROPIC_BASE_URL: apiUrl, ANTHROPIC_API_KEY: apiKey,
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1', DISABLE_AUTOUPDATER: '1',
  };
  return world;
}

export async function startWorld(world, buildDir) {
  await cli(world, 'install-hooks');
  // The server hands this environment to every pane.
  await tmux(world, '-f', '/dev/null', 'new-session', '-d', '-x', '200', '-y', '50', '-c', world.project);
  await tmux(world, 'set-option', '-g', 'default-size', '200x50');
  const hostArgs = ['--socket', world.env.TESSELO_SOCKET, '--tmux-socket', world.tmuxSocket];
  world.host = spawn(`${buildDir}/tesselo-host`, hostArgs, { env: world.env, stdio: ['ignore', 'pipe', 'inherit'] });
  // It says so on its output once it listens.
  await new Promise((resolve, reject) => {
    world.host.stdout.once('data', resolve);
    world.host.once('exit', () => reject(new Error('tesselo-host ended at start')));
  });
}

export async function dropWorld(world) {
  if (world.host?.exitCode === null && !world.host.signalCode) {
    world.host.kill('SIGTERM');
    await new Promise((resolve) => world.host.once('exit', resolve));
  }
  await tmux(world, 'kill-server').catch(() => {});
  fs.rmSync(world.root, { recursive: true, force: true });
}

// /proc counts CPU time in clock ticks.
const tickMs = 1000 / Number(execFileSync('getconf', ['CLK_TCK']));

// User time plus system time the host has used, in milliseconds.
export function hostCpuMs(world) {
  const stat = fs.readFileSync(`/proc/${world.host.pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * tickMs;
}

// A pane running Claude Code, opened through the host as a user would, so it
// carries the host's pane id; `target` is tmux's name for it.
export async function openClaudePane(world) {
  const { stdout } = await cli(world, 'new', '--cwd', world.project, '--command', `exec ${claudeProgram}`);
  const id = stdout.trim().split('\n').pop();
  const { stdout: panes } = await tmux(world, 'list-panes', '-a', '-F', '#{pane_id} #{@tesselo-pane-id}');
  const row = panes.split('\n').find((line) => line.endsWith(` ${id}`));
  if (!row) throw new Error(`no tmux pane carries the id ${id}`);
  return { shortId: id.slice(0, 8), target: row.split(' ')[0] };
}
