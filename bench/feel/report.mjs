// The benchmark's table and plots: results.md (one line per path, profile and smoother, then one
// per gesture) and SVG plots of the circle (finger against pointer, progress over time) and of
// the latency's distribution.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

const COLOURS = { ideal: "#9a9a9a", on: "#1b6ec2", off: "#d9480f" };
const percent = (share) => `${Math.round(share * 100)} %`;
const round = (value) => (value === null || value === undefined ? "–" : String(Math.round(value)));


function summary(run) {
    const frames = run.gestures.reduce((sum, g) => sum + g.frames, 0);
    const stalls = run.gestures.reduce((sum, g) => sum + g.stalls, 0);
    const paces = run.gestures.map((g) => g.paceSpread).sort((a, b) => a - b);
    return {
        endErrorPx: run.gestures.at(-1).endErrorPx,
        pace: paces[Math.floor(paces.length / 2)],
        sentLate: Math.max(...run.gestures.map((g) => g.sendLateMs)),
        pageDelay: Math.max(...run.gestures.map((g) => g.pageDelayMs ?? 0)),
        median: run.latencyPercentiles[50] ?? null,
        p95: run.latencyPercentiles[95] ?? null,
        stalls,
        frames,
    };
}

function tables(runs) {
    const lines = [
        "| path | network | smoother | end error (px) | latency median (ms) | latency p95 (ms) | stalls / frames | pace spread (median) | quality shown | touches sent late by (ms) |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ];
    for (const run of runs) {
        const s = summary(run);
        lines.push(
            `| ${run.path} | ${run.profile} | ${run.smoother} | ${s.endErrorPx} | ${round(s.median)} | ${round(s.p95)} | ` +
                `${s.stalls} / ${s.frames} | ${percent(s.pace)} | ${run.quality || "–"} | ${round(s.sentLate)} |`,
        );
    }
    lines.push("", "Per gesture:", "");
    lines.push("| path | network | smoother | gesture | end error (x, y px) | latency median / p95 (ms) | stalls / frames | pace spread | page's own delay (ms) |");
    lines.push("|---|---|---|---|---|---|---|---|---|");
    for (const run of runs) {
        for (const g of run.gestures) {
            lines.push(
                `| ${run.path} | ${run.profile} | ${run.smoother} | ${g.gesture} | ${g.endError.x}, ${g.endError.y} | ` +
                    `${round(g.latencyMedianMs)} / ${round(g.latencyP95Ms)} | ${g.stalls} / ${g.frames} | ${percent(g.paceSpread)} | ${round(g.pageDelayMs)} |`,
            );
        }
    }
    return lines.join("\n");
}

// A small chart: `series` is [{ label, colour, points: [[x, y]] }], drawn in data units.
function chart({ title, xLabel, yLabel, series, width = 640, height = 360, equalAxes = false }) {
    const margin = { left: 56, right: 16, top: 32, bottom: 44 };
    const all = series.flatMap((s) => s.points);
    let [x0, x1] = [Math.min(...all.map((p) => p[0])), Math.max(...all.map((p) => p[0]))];
    let [y0, y1] = [Math.min(...all.map((p) => p[1])), Math.max(...all.map((p) => p[1]))];
    const plotW = width - margin.left - margin.right;
    const plotH = height - margin.top - margin.bottom;
    if (equalAxes) {
        const scale = Math.max((x1 - x0) / plotW, (y1 - y0) / plotH);
        const cx = (x0 + x1) / 2;
        const cy = (y0 + y1) / 2;
        [x0, x1] = [cx - (scale * plotW) / 2, cx + (scale * plotW) / 2];
        [y0, y1] = [cy - (scale * plotH) / 2, cy + (scale * plotH) / 2];
    }
    const sx = (x) => margin.left + ((x - x0) / (x1 - x0 || 1)) * plotW;
    const sy = (y) => margin.top + plotH - ((y - y0) / (y1 - y0 || 1)) * plotH;
    const lines = series.map(
        (s) =>
            `<polyline fill="none" stroke="${s.colour}" stroke-width="${s.width ?? 1.5}" points="${s.points
                .map(([x, y]) => `${sx(x).toFixed(1)},${sy(y).toFixed(1)}`)
                .join(" ")}"/>`,
    );
    const legend = series.map(
        (s, i) =>
            `<rect x="${margin.left + 8}" y="${margin.top + 8 + i * 18}" width="12" height="3" fill="${s.colour}"/>` +
            `<text x="${margin.left + 26}" y="${margin.top + 13 + i * 18}">${s.label}</text>`,
    );
    const ticks = (from, to) => [from, (from + to) / 2, to];
    const xTicks = ticks(x0, x1).map((x) => `<text x="${sx(x)}" y="${height - 26}" text-anchor="middle">${Math.round(x)}</text>`);
    const yTicks = ticks(y0, y1).map((y) => `<text x="${margin.left - 6}" y="${sy(y) + 4}" text-anchor="end">${Math.round(y)}</text>`);
    return [
        `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" font-family="sans-serif" font-size="12">`,
        `<rect width="100%" height="100%" fill="white"/>`,
        `<text x="${margin.left}" y="20" font-size="14" font-weight="bold">${title}</text>`,
        `<rect x="${margin.left}" y="${margin.top}" width="${plotW}" height="${plotH}" fill="none" stroke="#ccc"/>`,
        ...lines,
        ...legend,
        ...xTicks,
        ...yTicks,
        `<text x="${margin.left + plotW / 2}" y="${height - 8}" text-anchor="middle">${xLabel}</text>`,
        `<text x="14" y="${margin.top + plotH / 2}" transform="rotate(-90 14 ${margin.top + plotH / 2})" text-anchor="middle">${yLabel}</text>`,
        "</svg>",
    ].join("\n");
}

const find = (runs, path, profile, smoother) => runs.find((r) => r.path === path && r.profile === profile && r.smoother === smoother);

// The circle on one path and network, smoother on and off, against the finger's ideal (the
// smoother-on run's: the ideal differs between runs only by the page's own timing).
function circlePlots(out, runs, path, profile) {
    const measured = ["on", "off"]
        .map((smoother) => ({ smoother, g: find(runs, path, profile, smoother)?.gestures.find((x) => x.gesture === "cercle") }))
        .filter(({ g }) => g);
    if (measured.length === 0) return [];
    const idealSteps = measured[0].g.ideal;
    const ideal = idealSteps.map(({ x, y }) => [x, -y]);
    const name = `${path}-${profile}`;
    writeFileSync(
        join(out, `circle-path-${name}.svg`),
        chart({
            title: `Circle, ${path}, ${profile}: finger against pointer`,
            xLabel: "x (px)",
            yLabel: "y (px)",
            equalAxes: true,
            series: [
                { label: "finger (ideal)", colour: COLOURS.ideal, width: 4, points: ideal },
                ...measured.map(({ smoother, g }) => ({
                    label: `pointer, smoother ${smoother}`,
                    colour: COLOURS[smoother],
                    points: g.pointer.map((p) => [p.x - g.from.x, -(p.y - g.from.y)]),
                })),
            ],
        }),
    );
    const progress = (points) => {
        let total = 0;
        return points.map((p, i) => {
            if (i > 0) total += Math.abs(p.x - points[i - 1].x) + Math.abs(p.y - points[i - 1].y);
            return [p.t, total];
        });
    };
    writeFileSync(
        join(out, `circle-progress-${name}.svg`),
        chart({
            title: `Circle, ${path}, ${profile}: distance covered over time`,
            xLabel: "time from the first touch (ms)",
            yLabel: "distance covered (px)",
            series: [
                { label: "finger (ideal)", colour: COLOURS.ideal, width: 3, points: progress(idealSteps.map((s) => ({ t: s.at, x: Math.trunc(s.x), y: Math.trunc(s.y) }))) },
                ...measured.map(({ smoother, g }) => ({
                    label: `pointer, smoother ${smoother}`,
                    colour: COLOURS[smoother],
                    points: progress([{ t: 0, x: g.from.x, y: g.from.y }, ...g.pointer]),
                })),
            ],
        }),
    );
    return [`circle-path-${name}.svg`, `circle-progress-${name}.svg`];
}

// Cumulative distribution of finger-to-pointer latency on one network, every path and smoother.
function latencyPlot(out, runs, profile) {
    const series = runs
        .filter((r) => r.profile === profile)
        .map((r, i) => ({
            label: `${r.path}, smoother ${r.smoother}`,
            colour: ["#1b6ec2", "#d9480f", "#2b8a3e", "#862e9c", "#e67700", "#495057"][i % 6],
            points: r.latencyPercentiles.map((ms, percent) => [ms, percent]),
        }))
        .filter((s) => s.points.length);
    if (series.length === 0) return [];
    const file = `latency-${profile}.svg`;
    writeFileSync(
        join(out, file),
        chart({ title: `Finger to pointer latency, ${profile}`, xLabel: "latency (ms)", yLabel: "share of pointer moves (%)", series }),
    );
    return [file];
}

export function writeReport(out, { gestures, runs }) {
    const profiles = [...new Set(runs.map((r) => r.profile))];
    const paths = [...new Set(runs.map((r) => r.path))];
    const plots = [
        ...profiles.flatMap((profile) => paths.flatMap((path) => circlePlots(out, runs, path, profile))),
        ...profiles.flatMap((profile) => latencyPlot(out, runs, profile)),
    ];
    const text = [
        "# Feel: finger to pointer",
        "",
        "Written by `bench/feel/run.mjs` (see bench/feel/README.md for what is measured and how).",
        "",
        "Gestures: " + gestures.map((g) => `${g.name} (${g.hz} Hz: ${g.what})`).join("; ") + ".",
        "",
        tables(runs),
        "",
        ...plots.map((file) => `![${file}](${file})`),
        "",
    ].join("\n");
    writeFileSync(join(out, "results.md"), text);
}
