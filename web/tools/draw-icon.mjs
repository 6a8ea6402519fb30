// Draws the application icon (a touchpad with a fingertip on it) at the sizes the phones ask for
// and writes them as PNG files: node tools/draw-icon.mjs <folder>. Pure node: shapes are signed
// distance fields, 4x4 supersampled.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

function roundedBox(px, py, cx, cy, halfW, halfH, radius) {
    const qx = Math.abs(px - cx) - halfW + radius;
    const qy = Math.abs(py - cy) - halfH + radius;
    return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius;
}

const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

// Colour of the icon at (x, y) in a 0..1 square, with alpha.
function paint(x, y) {
    const background = roundedBox(x, y, 0.5, 0.5, 0.5, 0.5, 0.22);
    if (background > 0) return [0, 0, 0, 0];
    let colour = mix([46, 108, 246], [124, 63, 228], (x + y) / 2);
    const pad = roundedBox(x, y, 0.5, 0.44, 0.3, 0.24, 0.07);
    if (pad < 0) colour = mix(colour, [255, 255, 255], pad > -0.035 ? 1 : 0.16);
    for (const cx of [0.355, 0.645]) {
        if (roundedBox(x, y, cx, 0.8, 0.135, 0.045, 0.04) < 0) colour = [255, 255, 255];
    }
    const finger = Math.hypot(x - 0.58, y - 0.4) - 0.075;
    if (finger < 0) colour = [255, 255, 255];
    else if (finger < 0.045) colour = mix(colour, [255, 255, 255], 0.35 * (1 - finger / 0.045));
    return [...colour, 255];
}

function crc32(bytes) {
    let crc = ~0;
    for (const byte of bytes) {
        crc ^= byte;
        for (let k = 0; k < 8; k += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
    }
    return ~crc >>> 0;
}

function chunk(type, data) {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "ascii");
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
}

function png(size) {
    const samples = 4;
    const rows = Buffer.alloc(size * (size * 4 + 1));
    for (let y = 0; y < size; y += 1) {
        rows[y * (size * 4 + 1)] = 0;
        for (let x = 0; x < size; x += 1) {
            const sum = [0, 0, 0, 0];
            for (let sy = 0; sy < samples; sy += 1) {
                for (let sx = 0; sx < samples; sx += 1) {
                    const c = paint((x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size);
                    for (let i = 0; i < 3; i += 1) sum[i] += c[i] * c[3];
                    sum[3] += c[3];
                }
            }
            const at = y * (size * 4 + 1) + 1 + x * 4;
            const alpha = sum[3] / (samples * samples);
            for (let i = 0; i < 3; i += 1) rows[at + i] = sum[3] ? Math.round(sum[i] / sum[3]) : 0;
            rows[at + 3] = Math.round(alpha);
        }
    }
    const header = Buffer.alloc(13);
    header.writeUInt32BE(size, 0);
    header.writeUInt32BE(size, 4);
    header.set([8, 6, 0, 0, 0], 8);
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk("IHDR", header),
        chunk("IDAT", deflateSync(rows, { level: 9 })),
        chunk("IEND", Buffer.alloc(0)),
    ]);
}

const folder = process.argv[2] ?? ".";
for (const size of [180, 192, 512]) writeFileSync(join(folder, `icon-${size}.png`), png(size));
