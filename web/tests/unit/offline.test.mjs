// What the service worker keeps and where it may run, when the pad gives way to the screen that
// says the computer does not answer, and which home-screen steps a browser gets.
import { test } from "node:test";
import assert from "node:assert/strict";
import { APP_FILES, appFileOf, mayKeepOffline } from "../../src/offline/app-files.js";
import { OfflineWatch } from "../../src/offline/offline-watch.js";
import { STEPS, browserOf, runsFromHomeScreen } from "../../src/ui/install-steps.js";
import { offlineTitle } from "../../src/ui/offline.js";

const PUBLISHED = "https://sorvanel.github.io/app/";
const LOCAL = "http://127.0.0.1:8765/";

const fileCases = [
    [PUBLISHED, `${PUBLISHED}`, "index.html"],
    [PUBLISHED, `${PUBLISHED}?source=pwa`, "index.html"],
    [PUBLISHED, `${PUBLISHED}index.html`, "index.html"],
    [PUBLISHED, `${PUBLISHED}app.js`, "app.js"],
    [PUBLISHED, `${PUBLISHED}mqtt.js`, "mqtt.js"],
    [PUBLISHED, `${PUBLISHED}icon-512.png`, "icon-512.png"],
    [PUBLISHED, `${PUBLISHED}sw.js`, null],
    [PUBLISHED, `${PUBLISHED}other.html`, null],
    [PUBLISHED, `${PUBLISHED}sub/app.js`, null],
    [PUBLISHED, "https://sorvanel.github.io/app.js", null],
    [PUBLISHED, "https://sorvanel.github.io/app", null],
    [PUBLISHED, "https://elsewhere.example/app/app.js", null],
    [PUBLISHED, "wss://broker.emqx.io:8084/mqtt", null],
    [LOCAL, LOCAL, "index.html"],
    [LOCAL, `${LOCAL}app.css`, "app.css"],
    [LOCAL, `${LOCAL}api/ping`, null],
    [LOCAL, `${LOCAL}api/windows`, null],
    [LOCAL, `${LOCAL}api/pair/start`, null],
    [LOCAL, `${LOCAL}ws`, null],
    [LOCAL, "http://127.0.0.1:9999/app.js", null],
];
for (const [scope, url, file] of fileCases) {
    test(`the worker keeps ${url} under ${scope} as ${file}`, () => {
        assert.equal(appFileOf(url, scope), file);
    });
}

test("the worker's list holds the page, its scripts, its style, its manifest and its icons", () => {
    assert.deepEqual(APP_FILES.filter((file) => !/\.(html|js|css|webmanifest|png)$/.test(file)), []);
    for (const file of ["index.html", "app.js", "app.css", "mqtt.js", "manifest.webmanifest"]) assert.ok(APP_FILES.includes(file), file);
});

const contexts = [
    { isSecureContext: true, navigator: { serviceWorker: {} }, kept: true },
    { isSecureContext: false, navigator: { serviceWorker: {} }, kept: false },
    { isSecureContext: false, navigator: {}, kept: false },
    { isSecureContext: true, navigator: {}, kept: false },
    { isSecureContext: undefined, navigator: { serviceWorker: {} }, kept: false },
];
for (const { kept, ...scope } of contexts) {
    test(`a page ${scope.isSecureContext ? "in" : "outside"} a secure context with${"serviceWorker" in scope.navigator ? "" : "out"} workers ${kept ? "keeps" : "does not keep"} the application`, () => {
        assert.equal(mayKeepOffline(scope), kept);
    });
}

// Each row: the states of the message layer with the time they come at, and whether the screen
// shows after each.
const watchCases = [
    {
        name: "the icon opened while the computer is away: the first failure shows it, retries keep it",
        steps: [[0, "connecting", false], [5000, "offline", true], [5500, "connecting", true], [10500, "offline", true], [12000, "online", false]],
    },
    {
        name: "a short drop after the link worked stays in the status line",
        steps: [[0, "connecting", false], [300, "online", false], [9000, "offline", false], [9400, "connecting", false], [9600, "online", false]],
    },
    {
        name: "a drop that lasts takes the screen once it is old enough",
        steps: [[0, "online", false], [1000, "offline", false], [1500, "connecting", false], [6500, "offline", false], [7000, "offline", true]],
    },
    {
        name: "a stopped session starts afresh, as a pad that never reached its computer",
        steps: [[0, "online", false], [1000, "stopped", false], [1100, "connecting", false], [6100, "offline", true], [6200, "stopped", false]],
    },
];
for (const { name, steps } of watchCases) {
    test(`offline screen: ${name}`, () => {
        let now = 0;
        const watch = new OfflineWatch({ now: () => now, after: 6000 });
        const shown = steps.map(([at, state]) => {
            now = at;
            return watch.see(state);
        });
        assert.deepEqual(shown, steps.map((step) => step[2]));
    });
}

test("offline screen: put away, it stays away until the link has come back and gone again", () => {
    let now = 0;
    const watch = new OfflineWatch({ now: () => now, after: 6000 });
    assert.equal(watch.see("offline"), true);
    watch.putAway();
    now = 4000;
    assert.equal(watch.see("connecting"), false);
    assert.equal(watch.see("offline"), false);
    assert.equal(watch.see("online"), false);
    now = 5000;
    assert.equal(watch.see("offline"), false);
    now = 11000;
    assert.equal(watch.see("offline"), true);
});

test("the offline title names the computer, or says whose it is when the name is unknown", () => {
    assert.equal(offlineTitle("Bureau de Léa"), "Bureau de Léa ne répond pas — lance Sorvanel sur l'ordinateur");
    assert.equal(offlineTitle(""), "Ton ordinateur ne répond pas — lance Sorvanel sur l'ordinateur");
});

const browsers = [
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1", 5, "ios"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/124.0.6367.88 Mobile/15E148 Safari/604.1", 5, "ios"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15", 5, "ios"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15", 0, "other"],
    ["Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile Safari/537.36", 5, "chrome"],
    ["Mozilla/5.0 (Linux; Android 14; SM-S911B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/25.0 Chrome/121.0.0.0 Mobile Safari/537.36", 5, "samsung"],
    ["Mozilla/5.0 (Android 14; Mobile; rv:125.0) Gecko/125.0 Firefox/125.0", 5, "firefox"],
    ["Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile Safari/537.36 EdgA/124.0.0.0", 5, "other"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36", 0, "other"],
];
for (const [userAgent, maxTouchPoints, browser] of browsers) {
    test(`home screen steps for ${browser}: ${userAgent.slice(13, 60)}…`, () => {
        assert.equal(browserOf({ userAgent, maxTouchPoints }), browser);
        assert.equal(STEPS[browser].length, 3);
    });
}

const launches = [
    [{ standalone: true }, [], true],
    [{}, ["standalone"], true],
    [{}, ["fullscreen"], true],
    [{ standalone: false }, ["browser"], false],
    [{}, [], false],
];
for (const [navigator, modes, installed] of launches) {
    test(`a page with navigator ${JSON.stringify(navigator)} in display modes [${modes}] ${installed ? "runs" : "does not run"} from the home screen`, () => {
        const matchMedia = (query) => ({ matches: modes.some((mode) => query === `(display-mode: ${mode})`) });
        assert.equal(runsFromHomeScreen({ matchMedia, navigator }), installed);
    });
}
