// The networks a phone meets, as tables. None is fitted to published measurements: each is a
// model, chosen to look like what a user feels on such a link, and named by it.
//
//   oneWayMs   the median one-way delay
//   jitter     how the delay spreads above its floor (the floor is what makes the median oneWayMs):
//                none
//                uniform      { halfWidthMs }           evenly within oneWayMs ± halfWidthMs
//                exponential  { p95Ms }                 queueing: the excess's 95th percentile
//                pareto       { shape, p95Ms, capMs }   a heavy tail (Lomax), cut at capMs
//   loss       the share of chunks lost and resent (see link-model.mjs for the resend delay)
//   stall      { everyMs, forMs }: the link carries nothing for forMs once every everyMs
export const profiles = {
    // A home access point near the phone.
    wifi: {
        oneWayMs: 2,
        jitter: { kind: "uniform", halfWidthMs: 1 },
        loss: 0,
    },
    // A mobile link in good coverage.
    "4g": {
        oneWayMs: 35,
        jitter: { kind: "exponential", p95Ms: 25 },
        loss: 0.01,
    },
    // The same without its losses: beside "4g", it tells what the losses alone cost.
    "4g-lossless": {
        oneWayMs: 35,
        jitter: { kind: "exponential", p95Ms: 25 },
        loss: 0,
    },
    // A mobile link at the edge of coverage: rare very late chunks, and the radio freezing now
    // and then (a handover, a scheduler starving the phone).
    "4g-bad": {
        oneWayMs: 60,
        jitter: { kind: "pareto", shape: 1.5, p95Ms: 80, capMs: 1000 },
        loss: 0.03,
        stall: { everyMs: 10000, forMs: 300 },
    },
};

// A profile given by name, or a table of the same form as is.
export function resolveProfile(profile) {
    if (typeof profile !== "string")
        return profile;
    if (!Object.hasOwn(profiles, profile))
        throw new Error(`unknown profile "${profile}" (known: ${Object.keys(profiles).join(", ")})`);
    return profiles[profile];
}
