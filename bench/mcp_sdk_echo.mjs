// The MCP SDK's own client doing what mcp_routing_bench measures of ours: start
// server-everything, then N echo calls one after another. Prints one JSON line:
// {"connect_ms": …, "calls_ms": …, "calls": N}.
//   node mcp_sdk_echo.mjs PEERS_DIR SERVER_ENTRY N
import { createRequire } from "node:module";
import { performance } from "node:perf_hooks";

const [peers, entry, countText] = process.argv.slice(2);
const require = createRequire(peers + "/");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const count = Number(countText);
const started = performance.now();
const client = new Client({ name: "bench", version: "1" });
await client.connect(new StdioClientTransport({ command: "node", args: [entry], stderr: "ignore" }));
await client.listTools();
const connected = performance.now();
for (let i = 0; i < count; i++) {
  await client.callTool({ name: "echo", arguments: { message: `call ${i}` } });
}
const done = performance.now();
console.log(JSON.stringify({ connect_ms: connected - started, calls_ms: done - connected, calls: count }));
await client.close();
