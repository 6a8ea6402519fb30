// The built folder is both the copy the program serves and the page published at app_url: the
// program's page check takes it for this application only if the page names the relay protocol.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { APP_FILES } from "../../src/offline/app-files.js";
import { ROOM_LABEL } from "../../src/relay/crypto.js";

// The page check reads this many bytes of the page.
const CHECKED_BYTES = 400000;

test("the built page names the relay protocol within what the page check reads, and links its files", () => {
    const out = mkdtempSync(join(tmpdir(), "sorvanel-site-"));
    try {
        execFileSync(process.execPath, [fileURLToPath(new URL("../../build.mjs", import.meta.url)), out]);
        const page = readFileSync(join(out, "index.html"));
        assert.ok(page.subarray(0, CHECKED_BYTES).includes(ROOM_LABEL));
        assert.ok(!page.includes("%ROOM_LABEL%"));
        for (const file of ["app.js", "app.css", "manifest.webmanifest", "icon-180.png"]) {
            assert.ok(page.includes(`"${file}"`), file);
            assert.ok(readFileSync(join(out, file)).length > 0, file);
        }
        // The MQTT client comes only with the relay, from its own file beside the page.
        assert.ok(!readFileSync(join(out, "app.js"), "utf8").includes('"MQTT"'));
        assert.ok(readFileSync(join(out, "mqtt.js"), "utf8").includes('"MQTT"'));
    } finally {
        rmSync(out, { recursive: true, force: true });
    }
});

// The extensions that the program serves with a type of their own; any other would reach the
// browser as a download.
const SERVED_TYPES = [".html", ".js", ".css", ".png", ".json", ".webmanifest", ".svg"];

test("the built folder carries the service worker beside the page, and every file it keeps", () => {
    const out = mkdtempSync(join(tmpdir(), "sorvanel-site-"));
    try {
        execFileSync(process.execPath, [fileURLToPath(new URL("../../build.mjs", import.meta.url)), out]);
        const files = readdirSync(out).sort();
        assert.deepEqual(files, [...APP_FILES, "sw.js"].sort());
        for (const file of files) assert.ok(SERVED_TYPES.includes(extname(file)), file);
        const worker = readFileSync(join(out, "sw.js"), "utf8");
        for (const file of APP_FILES) assert.ok(worker.includes(`"${file}"`), file);
        const page = readFileSync(join(out, "index.html"), "utf8");
        for (const id of ["offline", "offline-title", "install-guide", "install-steps"]) assert.ok(page.includes(`id="${id}"`), id);
        assert.ok(readFileSync(join(out, "app.js"), "utf8").includes('"sw.js"'), "the page registers the worker");
    } finally {
        rmSync(out, { recursive: true, force: true });
    }
});
