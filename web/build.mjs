// Builds the phone application: node build.mjs <folder>. The same folder is served by the
// program on the local network and published at app_url (npm run site, then GitHub Pages).
// Scripts and styles are bundled and minified; the page, the manifest and the icons are copied;
// the service worker beside them keeps them for starts without network.
import { build } from "esbuild";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { APP_FILES } from "./src/offline/app-files.js";
import { ROOM_LABEL } from "./src/relay/crypto.js";

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2];
if (!out) {
    console.error("usage: node build.mjs <output folder>");
    process.exit(2);
}
mkdirSync(out, { recursive: true });

// Phones a few years old still get a working pad: iOS 15 Safari (older ones have a destructuring
// bug that cannot be worked around), Chrome 87.
const target = ["chrome87", "ios15", "safari15", "firefox90"];

const common = { bundle: true, minify: true, target, legalComments: "none", logLevel: "warning" };
// Every file the page uses, so that the service worker's list can be checked against it.
const made = [];
const bundle = async (entry, file, options = {}) => {
    await build({ ...common, entryPoints: [join(here, entry)], outfile: join(out, file), ...options });
    made.push(file);
};
await bundle("src/main.js", "app.js", { format: "iife" });
// The MQTT client weighs more than the rest of the application: the relay loads it when needed.
await bundle("src/net/mqtt-client.js", "mqtt.js", { format: "iife", globalName: "sorvanelMqtt" });
await bundle("src/app.css", "app.css");

// The program's page check counts the published page as this application only when the page
// itself names the relay protocol it speaks.
const page = readFileSync(join(here, "static", "index.html"), "utf8").replace("%ROOM_LABEL%", ROOM_LABEL);
writeFileSync(join(out, "index.html"), page);
made.push("index.html");
for (const file of ["manifest.webmanifest", "icon-180.png", "icon-192.png", "icon-512.png"]) {
    copyFileSync(join(here, "static", file), join(out, file));
    made.push(file);
}

// A file that the worker does not keep would be missing from a start without network, and one
// that it keeps but the build no longer makes would fail the worker's installation.
if ([...made].sort().join() !== [...APP_FILES].sort().join()) {
    console.error(`the service worker keeps ${APP_FILES.join(", ")}, the build makes ${made.join(", ")}`);
    process.exit(1);
}
// The worker lies beside the page: a service worker controls only the pages at or below its place.
await build({ ...common, entryPoints: [join(here, "src/sw.js")], outfile: join(out, "sw.js"), format: "iife" });
