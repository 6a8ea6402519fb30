// Builds the served folder of the phone application: node build.mjs <folder>.
// Scripts and styles are bundled and minified; the page, the manifest and the icons are copied.
import { build } from "esbuild";
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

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
await build({ ...common, entryPoints: [join(here, "src/main.js")], outfile: join(out, "app.js"), format: "iife" });
await build({ ...common, entryPoints: [join(here, "src/app.css")], outfile: join(out, "app.css") });

for (const file of ["index.html", "manifest.webmanifest", "icon-180.png", "icon-192.png", "icon-512.png"]) {
    copyFileSync(join(here, "static", file), join(out, file));
}
