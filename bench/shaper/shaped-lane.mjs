// One direction of one shaped TCP connection. Each chunk read from the source is written to the
// destination when the link model says it arrives, but never before the chunks ahead of it, as
// TCP delivers in order: a late chunk holds back those behind it.
export class ShapedLane {
    // Above this many bytes waiting, the source is paused until the lane drains; the model then
    // sees later sends, as a sender's window would make them.
    static HIGH_WATER = 1 << 20;

    constructor({ source, destination, model, clock, stats }) {
        this.source = source;
        this.destination = destination;
        this.model = model;
        this.clock = clock;
        this.stats = stats;
        this.queue = [];
        this.queuedBytes = 0;
        this.lastDelivery = -Infinity;
        this.timer = null;
        source.on("data", (chunk) => this.push(chunk));
        source.on("end", () => this.push(null));
        destination.on("drain", () => this.resumeIfRoom());
    }

    // A chunk, or null for the source's end, which reaches the far end like one.
    push(chunk) {
        const arrival = this.model.arrival(this.clock());
        const deliverAt = Math.max(arrival.at, this.lastDelivery);
        this.lastDelivery = deliverAt;
        this.queue.push({ chunk, deliverAt });
        this.stats.chunks += 1;
        this.stats.lost += arrival.lost ? 1 : 0;
        this.stats.stalled += arrival.stalled ? 1 : 0;
        if (chunk) {
            this.queuedBytes += chunk.length;
            if (this.queuedBytes + this.destination.writableLength > ShapedLane.HIGH_WATER)
                this.source.pause();
        }
        if (this.queue.length === 1)
            this.schedule();
    }

    schedule() {
        const wait = Math.max(0, this.queue[0].deliverAt - this.clock());
        this.timer = setTimeout(() => this.deliverDue(), wait);
    }

    deliverDue() {
        this.timer = null;
        const now = this.clock();
        while (this.queue.length > 0 && this.queue[0].deliverAt <= now) {
            const { chunk } = this.queue.shift();
            if (!chunk) {
                this.destination.end();
                continue;
            }
            this.queuedBytes -= chunk.length;
            this.stats.bytes += chunk.length;
            this.destination.write(chunk);
        }
        this.resumeIfRoom();
        if (this.queue.length > 0)
            this.schedule();
    }

    resumeIfRoom() {
        if (this.queuedBytes + this.destination.writableLength <= ShapedLane.HIGH_WATER / 2)
            this.source.resume();
    }

    close() {
        clearTimeout(this.timer);
        this.queue = [];
    }
}
