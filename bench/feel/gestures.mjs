// Finger traces as a phone's touch screen delivers them. A touch screen samples at the display's
// rate (60 or 120 Hz); each sample carries the time it was taken, a little off the frame's edge,
// and now and then the page's event loop is busy for a frame, so two samples reach the page
// together, each still with its own time. A trace is a list of touch events:
//   { at: finger time (ms from the trace's start), deliverAt: when the page gets it (ms, ≥ at),
//     type: "touchStart" | "touchMove" | "touchEnd", points: [[x, y], ...] (CSS px from the pad's centre) }
import { createRandom } from "../shaper/random.mjs";

// Spread of a sample's time around its frame, and the share of frames the event loop misses.
const SAMPLE_JITTER_MS = 0.6;
const LATE_FRAME_SHARE = 0.04;

// Eases in and out: a finger starts and stops gently.
const ease = (u) => u * u * (3 - 2 * u);

// `path(u)` gives the fingers' positions ([[x, y], ...]) at progress u in [0, 1].
function sampled({ hz, durationMs, path, seed, startAt = 0 }) {
    const random = createRandom(seed);
    const period = 1000 / hz;
    const events = [{ at: startAt, deliverAt: startAt, type: "touchStart", points: path(0) }];
    const frames = Math.round(durationMs / period);
    for (let i = 1; i <= frames; i += 1) {
        const nominal = startAt + i * period;
        const at = i === frames ? nominal : nominal + (random() * 2 - 1) * SAMPLE_JITTER_MS;
        // A frame the event loop missed: this sample reaches the page with the next one.
        const missed = i < frames && random() < LATE_FRAME_SHARE;
        const deliverAt = missed ? nominal + period : at;
        events.push({ at, deliverAt, type: "touchMove", points: path(i / frames) });
    }
    const end = startAt + (frames + 1) * period;
    events.push({ at: end, deliverAt: end, type: "touchEnd", points: [] });
    return events;
}

const oneFinger = (f) => (u) => [f(u)];

// Each gesture at the given rate, with where the pointer starts on a 1280×800 screen so that the
// whole path stays on it; `seed` draws its timing.
export function gestures(hz, seed = 1) {
    return [
        {
            name: "précis",
            from: { x: 600, y: 450 },
            what: "a slow, careful move onto a small target, slowing down at the end",
            events: sampled({ hz, seed, durationMs: 1500, path: oneFinger((u) => [60 * ease(u), -25 * ease(u)]) }),
        },
        {
            name: "lancer",
            from: { x: 200, y: 550 },
            what: "a fast flick across the pad",
            events: sampled({ hz, seed: seed + 1, durationMs: 130, path: oneFinger((u) => [-120 + 240 * u, 40 - 80 * u]) }),
        },
        {
            name: "cercle",
            from: { x: 800, y: 400 },
            what: "a circle of 70 px radius in 2 s",
            events: sampled({
                hz,
                seed: seed + 2,
                durationMs: 2000,
                path: oneFinger((u) => [70 * Math.cos(2 * Math.PI * u) - 70, 70 * Math.sin(2 * Math.PI * u)]),
            }),
        },
        {
            name: "glisser",
            from: { x: 450, y: 450 },
            what: "a tap, then a long drag with the button held, in a wavy line over 3 s",
            events: [
                { at: 0, deliverAt: 0, type: "touchStart", points: [[-100, 0]] },
                { at: 60, deliverAt: 60, type: "touchEnd", points: [] },
                ...sampled({
                    hz,
                    seed: seed + 3,
                    startAt: 160,
                    durationMs: 3000,
                    path: oneFinger((u) => [-100 + 200 * u, 30 * Math.sin(4 * Math.PI * u)]),
                }),
            ],
        },
    ];
}
