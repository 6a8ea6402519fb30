import { resolveProfile } from "./profiles.mjs";

// Linux never retransmits sooner than 200 ms after a send (its minimum RTO).
const MIN_RETRANSMIT_MS = 200;

// Each jitter shape: a draw of the excess above the floor from a uniform u in [0, 1), and that
// excess's median, which sets the floor so that the one-way delay's median is oneWayMs.
const jitterShapes = {
    none: () => ({ draw: () => 0, median: 0 }),
    uniform: ({ halfWidthMs }) => ({ draw: (u) => 2 * halfWidthMs * u, median: halfWidthMs }),
    exponential: ({ p95Ms }) => {
        const mean = p95Ms / Math.log(20);
        return { draw: (u) => -mean * Math.log(1 - u), median: mean * Math.log(2) };
    },
    pareto: ({ shape, p95Ms, capMs }) => {
        const scale = p95Ms / (20 ** (1 / shape) - 1);
        return {
            draw: (u) => Math.min(capMs, scale * ((1 - u) ** (-1 / shape) - 1)),
            median: scale * (2 ** (1 / shape) - 1),
        };
    },
};

// One direction of a shaped link: when a chunk handed to it at some time reaches the far end,
// before the stream's order is kept (see ShapedLane). Times are milliseconds on the caller's
// clock; stalls recur from `epoch`.
export class LinkModel {
    constructor(profile, random, epoch = 0) {
        this.profile = resolveProfile(profile);
        this.random = random;
        this.epoch = epoch;
        const jitter = this.profile.jitter ?? { kind: "none" };
        const shape = jitterShapes[jitter.kind];
        if (!shape)
            throw new Error(`unknown jitter "${jitter.kind}"`);
        this.jitter = shape(jitter);
        this.floorMs = Math.max(0, this.profile.oneWayMs - this.jitter.median);
        this.retransmitMs = LinkModel.retransmitDelay(this.profile);
    }

    // A lost segment comes again once the sender notices: for the sparse traffic of a pointer
    // there are too few segments behind it for duplicate acknowledgements, so it waits for the
    // tail-loss probe (about two round trips) or the retransmission timer, whichever is later.
    // The model: max(2 × RTT, 200 ms), RTT being twice the median one-way delay.
    static retransmitDelay(profile) {
        return Math.max(4 * profile.oneWayMs, MIN_RETRANSMIT_MS);
    }

    // The end of the stall that holds the link at `time`, or `time` when it flows. The first
    // stall starts one period after the epoch.
    flowsFrom(time) {
        const stall = this.profile.stall;
        if (!stall)
            return time;
        const since = time - this.epoch;
        const period = Math.floor(since / stall.everyMs);
        const intoPeriod = since - period * stall.everyMs;
        if (period < 1 || intoPeriod >= stall.forMs)
            return time;
        return time + stall.forMs - intoPeriod;
    }

    // { at, lost, stalled } for a chunk handed to the link at `now`.
    arrival(now) {
        const departure = this.flowsFrom(now);
        const lost = this.random() < (this.profile.loss ?? 0);
        const delay = this.floorMs + this.jitter.draw(this.random());
        return {
            at: departure + delay + (lost ? this.retransmitMs : 0),
            lost,
            stalled: departure > now,
        };
    }
}
