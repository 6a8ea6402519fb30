// How the pointer followed the finger: the recorded pointer against the ideal path (ideal.mjs).
// Along the way both are compared as the pixels a pointer can take: the ideal path's offset
// truncated toward zero on each axis, the recorded pointer's offset from where it stood before the
// gesture. At the end the pointer should stand on the pixel nearest the finger's total.
// Progress along a path is the distance it has travelled in pixels (|dx| + |dy| summed), which
// grows on any path, a circle included; the latency of each pixel of progress is how long after
// the ideal reached it the pointer did.
export const FRAME_MS = 1000 / 60;
// A frame counts as a stall when the ideal moved at least this far in it and the pointer not at
// all: with one pixel, a slow finger's steps would fall on either side of a frame's edge by chance.
const STALL_MIN_PX = 2;

// Turns positions [{ t, x, y }] into a staircase of whole pixels with its progress.
function staircase(points) {
    const steps = [];
    let progress = 0;
    let last = { x: 0, y: 0 };
    for (const { t, x, y } of points) {
        const px = { x: Math.trunc(x), y: Math.trunc(y) };
        const moved = Math.abs(px.x - last.x) + Math.abs(px.y - last.y);
        if (moved === 0) continue;
        progress += moved;
        steps.push({ t, x: px.x, y: px.y, progress });
        last = px;
    }
    return steps;
}

// Progress of a staircase at time t.
function progressAt(steps, t) {
    let low = 0;
    let high = steps.length;
    while (low < high) {
        const middle = (low + high) >> 1;
        if (steps[middle].t <= t) low = middle + 1;
        else high = middle;
    }
    return low === 0 ? 0 : steps[low - 1].progress;
}

function quantile(sorted, q) {
    if (sorted.length === 0) return null;
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
}

// `ideal`: idealPath()'s result with finger times; `startedAt`: the wall time of finger time 0;
// `pointer`: recorded samples [{ t, x, y }] (wall time, screen pixels); `from`: where the pointer
// stood before the gesture.
export function measure({ ideal, startedAt, pointer, from }) {
    const idealSteps = staircase(ideal.steps.map(({ at, x, y }) => ({ t: startedAt + at, x, y })));
    const moved = staircase(pointer.map(({ t, x, y }) => ({ t, x: x - from.x, y: y - from.y })));
    // One latency for each pixel of progress: a pointer that froze and then jumped shows every
    // pixel of the jump as late as it was.
    const latencies = [];
    let k = 0;
    let reached = 0;
    for (const step of moved) {
        for (; reached < step.progress; reached += 1) {
            while (k < idealSteps.length && idealSteps[k].progress < reached + 1) k += 1;
            if (k === idealSteps.length) break;
            latencies.push(step.t - idealSteps[k].t);
        }
    }
    latencies.sort((a, b) => a - b);
    const medianMs = quantile(latencies, 0.5);

    // Frame by frame over the ideal's motion, the pointer's frames shifted by the median latency.
    let stalls = 0;
    let frames = 0;
    let squares = 0;
    let idealTravel = 0;
    const firstAt = idealSteps[0]?.t ?? startedAt;
    const lastAt = idealSteps.at(-1)?.t ?? startedAt;
    for (let at = firstAt; at < lastAt; at += FRAME_MS) {
        const idealFrame = progressAt(idealSteps, at + FRAME_MS) - progressAt(idealSteps, at);
        const shifted = at + (medianMs ?? 0);
        const pointerFrame = progressAt(moved, shifted + FRAME_MS) - progressAt(moved, shifted);
        frames += 1;
        squares += (pointerFrame - idealFrame) ** 2;
        idealTravel += idealFrame;
        if (idealFrame >= STALL_MIN_PX && pointerFrame === 0) stalls += 1;
    }

    const end = pointer.at(-1) ?? { x: from.x, y: from.y };
    const endMoved = { x: end.x - from.x, y: end.y - from.y };
    return {
        ...endError([{ moved: endMoved, total: ideal.total }]),
        moved: endMoved,
        latencyMedianMs: medianMs,
        latencyP95Ms: quantile(latencies, 0.95),
        stalls,
        frames,
        // Root mean square, over the gesture's frames, of the pointer's displacement in a frame
        // less the ideal's, as a share of the ideal's mean displacement in a frame: 0 when the
        // pointer kept the finger's pace exactly, 1 when it was off by a whole frame's travel.
        paceSpread: idealTravel ? Math.sqrt(squares / frames) / (idealTravel / frames) : 0,
        latencies,
    };
}

// How far the pointer ends from the pixel nearest where all the finger's motion so far says, over
// a run of gestures ([{ moved, total }], each the pointer's and the ideal's offset in that gesture).
// A screen moves in whole pixels, so a gesture may leave up to half a pixel for the next one:
// judged alone it could end a pixel off although nothing was lost; over the run nothing drifts.
// The page sends motion in hundredths of a pixel and carries what that rounding leaves into its
// next gesture; the ideal rounds each gesture afresh. Over a run the two drift apart by a few
// hundredths, which must not turn a pointer half a pixel off (a tie) into a pixel lost.
const HUNDREDTHS_DRIFT_PX = 0.05;

// Whole pixels between the pointer and the pixel nearest the ideal, signed as `off`.
function pixelsOff(off) {
    const pixels = Math.max(0, Math.ceil(Math.abs(off) - 0.5 - HUNDREDTHS_DRIFT_PX));
    return pixels === 0 ? 0 : Math.sign(off) * pixels;
}

export function endError(gestures) {
    const sum = { moved: { x: 0, y: 0 }, total: { x: 0, y: 0 } };
    for (const { moved, total } of gestures) {
        for (const axis of ["x", "y"]) {
            sum.moved[axis] += moved[axis];
            sum.total[axis] += total[axis];
        }
    }
    const error = { x: pixelsOff(sum.moved.x - sum.total.x), y: pixelsOff(sum.moved.y - sum.total.y) };
    return { endErrorPx: Math.max(Math.abs(error.x), Math.abs(error.y)), endError: error };
}
