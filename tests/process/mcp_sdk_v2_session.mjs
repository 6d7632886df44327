// `kestrova mcp` driven by the official v2 MCP client (@modelcontextprotocol/client) over
// standard input and output, against the simulated app, in the protocol's 2026-07-28
// revision: once by a client that speaks only that revision, once by one that offers both
// eras (and so probes with server/discover and stays modern). Each session lists the tools,
// calls status, hears a turn with progress, cancels one under way, and goes on.
//
//     node mcp_sdk_v2_session.mjs SDK_DIR KESTROVA KESTROVA_SIM
//
// SDK_DIR is where scripts/setup installed the clients (build/mcp-sdk). Exits 0 when every
// check holds; otherwise prints what failed and exits 1.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { socketAnswers } from "./socket_answers.mjs";

const [sdkDir, kestrova, sim] = process.argv.slice(2).map((arg) => resolve(arg));
const clientDir = join(sdkDir, "node_modules/@modelcontextprotocol/client");
if (!existsSync(join(clientDir, "package.json"))) {
    console.error(`no v2 MCP client in ${sdkDir}: run scripts/setup`);
    process.exit(1);
}
const { Client } = await import(pathToFileURL(join(clientDir, "dist/index.mjs")).href);
const { StdioClientTransport } = await import(pathToFileURL(join(clientDir, "dist/stdio.mjs")).href);

const dir = mkdtempSync(join(tmpdir(), "kestrova-mcp2-"));
const socket = join(dir, "control.sock");


const textOf = (result) => result.content.map((c) => c.text).join("");

// One session with a client made with `options`, against a simulated app of its own.
async function session(name, options) {
    const app = spawn(sim, ["--socket", socket, "--turn-seconds", "2"], { stdio: "ignore" });
    const ended = new Promise((resolve) => app.on("exit", resolve));
    await socketAnswers(socket);
    const client = new Client({ name: "kestrova-e2e", version: "2.0.0" }, options);
    const transport = new StdioClientTransport({
        command: kestrova,
        args: ["mcp", "--socket", socket],
        stderr: "pipe",
    });
    let serverErr = "";
    transport.stderr?.on("data", (bytes) => (serverErr += bytes));
    try {
        await client.connect(transport);
        assert.equal(client.getProtocolEra(), "modern", name);
        assert.equal(client.getNegotiatedProtocolVersion(), "2026-07-28", name);
        assert.deepEqual(client.getServerVersion(), { name: "kestrova", version: "0.2.0" });
        assert.ok(client.getServerCapabilities().tools);
        assert.match(client.getInstructions(), /kestrova app start/);

        const { tools } = await client.listTools();
        assert.deepEqual(
            tools.map((t) => t.name),
            ["status", "listen", "transcribe", "clean", "dictate", "models", "presets"],
        );
        const status = await client.callTool({ name: "status", arguments: {} });
        assert.equal(status.isError, false, textOf(status));
        assert.equal(status.structuredContent.status_message, "Ready");

        let progress = 0;
        const heard = await client.callTool(
            { name: "listen", arguments: { silence_seconds: 0.1, raw: true } },
            { onprogress: () => progress++, resetTimeoutOnProgress: true },
        );
        assert.equal(heard.isError, false, textOf(heard));
        assert.ok(textOf(heard).length > 0);
        assert.deepEqual(JSON.parse(textOf(heard)), heard.structuredContent);
        assert.ok(progress >= 1, "a listen with a progress token reports progress");

        // A turn cancelled once the server has said it took it; the server goes on.
        const abort = new AbortController();
        let taken;
        const progressed = new Promise((resolve) => (taken = resolve));
        const turn = client.callTool(
            { name: "listen", arguments: {} },
            { signal: abort.signal, onprogress: taken },
        );
        await progressed;
        abort.abort("the user moved on");
        await assert.rejects(turn);
        const after = await client.callTool({ name: "presets", arguments: {} });
        assert.equal(after.isError, false, textOf(after));

        await client.close();
        assert.equal(serverErr, "");
        console.log(`mcp v2 session (${name}): every check held`);
    } catch (error) {
        if (serverErr) console.error(`server's standard error:\n${serverErr}`);
        throw error;
    } finally {
        await client.close().catch(() => {});
        app.kill("SIGTERM");
        await ended;
    }
}

try {
    await session("the modern revision only", {
        supportedProtocolVersions: ["2026-07-28"],
        versionNegotiation: { mode: "auto" },
    });
    await session("both eras offered", { versionNegotiation: { mode: "auto" } });
} catch (error) {
    console.error(error);
    process.exitCode = 1;
} finally {
    rmSync(dir, { recursive: true, force: true });
}
