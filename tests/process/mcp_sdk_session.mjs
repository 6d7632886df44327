// `kestrova mcp` driven by the official MCP client (the TypeScript SDK) over standard input
// and output, against the simulated app: initialize, list the tools, call each one, cancel a
// listen under way, and stop and start the app in the middle of the session.
//
//     node mcp_sdk_session.mjs SDK_DIR KESTROVA KESTROVA_SIM
//
// SDK_DIR is where scripts/setup installed the client (build/mcp-sdk). Exits 0 when every
// check holds; otherwise prints what failed and exits 1.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { socketAnswers } from "./socket_answers.mjs";

const [sdkDir, kestrova, sim] = process.argv.slice(2).map((arg) => resolve(arg));
if (!existsSync(join(sdkDir, "node_modules/@modelcontextprotocol/sdk/package.json"))) {
    console.error(`no MCP client in ${sdkDir}: run scripts/setup`);
    process.exit(1);
}
const require = createRequire(join(sdkDir, "package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const { McpError } = require("@modelcontextprotocol/sdk/types.js");

const dir = mkdtempSync(join(tmpdir(), "kestrova-mcp-"));
const socket = join(dir, "control.sock");


async function startSim(extra = []) {
    const child = spawn(sim, ["--socket", socket, ...extra], { stdio: "ignore" });
    await socketAnswers(socket);
    return child;
}

async function stopSim(child) {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((resolve) => child.on("exit", resolve));
    child.kill("SIGTERM");
    await ended;
}

const textOf = (result) => result.content.map((c) => c.text).join("");

let app = await startSim();
const client = new Client({ name: "kestrova-e2e", version: "1.0.0" });
const transport = new StdioClientTransport({
    command: kestrova,
    args: ["mcp", "--socket", socket],
    stderr: "pipe",
});
let serverErr = "";
transport.stderr.on("data", (bytes) => (serverErr += bytes));
try {
    await client.connect(transport);
    assert.deepEqual(client.getServerVersion(), { name: "kestrova", version: "0.2.0" });
    assert.ok(client.getServerCapabilities().tools);

    const { tools } = await client.listTools();
    assert.deepEqual(
        tools.map((t) => t.name),
        ["status", "listen", "transcribe", "clean", "dictate", "models", "presets"],
    );

    const status = await client.callTool({ name: "status", arguments: {} });
    assert.equal(status.isError, false);
    assert.equal(status.structuredContent.status_message, "Ready");

    let progress = 0;
    const heard = await client.callTool(
        { name: "listen", arguments: { silence_seconds: 0.1, raw: true } },
        undefined,
        { onprogress: () => progress++, resetTimeoutOnProgress: true },
    );
    assert.equal(heard.structuredContent.text, "um so the standup moves to thursday at ten");
    assert.deepEqual(JSON.parse(textOf(heard)), heard.structuredContent);
    assert.equal(typeof heard.structuredContent.duration_seconds, "number");
    assert.ok(progress >= 1, "a listen with a progress token reports progress");

    const talk = join(dir, "talk.wav");
    writeFileSync(talk, Buffer.alloc(96000, 1));
    const transcript = await client.callTool({ name: "transcribe", arguments: { path: talk } });
    assert.equal(transcript.isError, false, textOf(transcript));
    assert.ok(transcript.structuredContent.text.length > 0);
    const missing = await client.callTool({
        name: "transcribe",
        arguments: { path: join(dir, "none.wav") },
    });
    assert.equal(missing.isError, true);
    assert.equal(textOf(missing), `No such file: ${join(dir, "none.wav")}`);

    const cleaned = await client.callTool({
        name: "clean",
        arguments: { text: "um so i think we're gonna ship it on friday uh" },
    });
    assert.equal(cleaned.structuredContent.text, "So I think we're gonna ship it on friday.");

    const started = await client.callTool({ name: "dictate", arguments: { action: "toggle" } });
    assert.equal(textOf(started), "Recording");
    const cancelled = await client.callTool({ name: "dictate", arguments: { action: "cancel" } });
    assert.equal(textOf(cancelled), "Dictation cancelled");
    // An argument the model got wrong is the call's result, for the model to read; a tool
    // nobody knows is the protocol's error.
    const jumped = await client.callTool({ name: "dictate", arguments: { action: "jump" } });
    assert.equal(jumped.isError, true);
    assert.match(textOf(jumped), /^action: 'jump' is not a dictate action/);
    await assert.rejects(
        client.callTool({ name: "dictation", arguments: {} }),
        (error) => error instanceof McpError && error.code === -32602,
    );

    const models = await client.callTool({ name: "models", arguments: {} });
    assert.ok(models.structuredContent.models.length > 0);
    const presets = await client.callTool({ name: "presets", arguments: {} });
    assert.ok(presets.structuredContent.presets.some((p) => p.name === "Clean up"));

    // The app quits: a call says so as its command would, and the session goes on.
    await stopSim(app);
    const away = await client.callTool({ name: "status", arguments: {} });
    assert.equal(away.isError, true);
    assert.match(textOf(away), /^Kestrova is not running \(no control socket at /);
    assert.match(textOf(away), /Ask the user to start it \(kestrova app start\)$/);
    await client.ping();

    // It starts again, with turns that last: one is cancelled once the server has taken it
    // and said so by its first progress, and the server answers meanwhile. (Whether the app
    // has begun recording by then is not asked: it serves a few connections per thread, so
    // a status could wait behind the turn.)
    app = await startSim(["--turn-seconds", "4"]);
    const abort = new AbortController();
    let taken;
    const progressed = new Promise((resolve) => (taken = resolve));
    const turn = client.callTool({ name: "listen", arguments: {} }, undefined, {
        signal: abort.signal,
        onprogress: taken,
    });
    let settled = false;
    turn.then(
        () => (settled = true),
        () => (settled = true),
    );
    await progressed;
    await client.ping();
    assert.equal(settled, false, "the turn ended before it was cancelled");
    abort.abort("the user moved on");
    await assert.rejects(turn);
    const after = await client.callTool({ name: "presets", arguments: {} });
    assert.equal(after.isError, false);

    await client.close();
    assert.equal(serverErr, "");
    console.log("mcp session: every check held");
} catch (error) {
    console.error(error);
    if (serverErr) console.error(`server's standard error:\n${serverErr}`);
    process.exitCode = 1;
} finally {
    await client.close().catch(() => {});
    await stopSim(app).catch(() => {});
    rmSync(dir, { recursive: true, force: true });
}
