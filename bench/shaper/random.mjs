// A small seedable generator (mulberry32): the same seed draws the same network, so two runs of
// a benchmark meet the same delays, losses and stalls.
export function createRandom(seed) {
    let state = seed >>> 0;
    return () => {
        state = (state + 0x6d2b79f5) >>> 0;
        let t = state;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

// One seed per stream of draws, derived from the run's seed: each direction of each connection
// draws on its own, so what one meets does not depend on how the others interleave with it.
export function deriveSeed(seed, stream) {
    return (Math.imul((seed >>> 0) ^ 0x85ebca6b, 0x9e3779b1) + Math.imul(stream + 1, 0xc2b2ae35)) >>> 0;
}
