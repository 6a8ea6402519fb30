// A clock the test moves by hand, with the timers that hang on it.
export class FakeScheduler {
    constructor() {
        this.time = 0;
        this.serial = 0;
        this.timers = new Map();
    }

    now() {
        return this.time;
    }

    setTimeout(fn, ms) {
        this.serial += 1;
        this.timers.set(this.serial, { at: this.time + ms, fn });
        return this.serial;
    }

    clearTimeout(id) {
        this.timers.delete(id);
    }

    advance(ms) {
        const end = this.time + ms;
        for (;;) {
            let nextId = null;
            for (const [id, timer] of this.timers) {
                if (timer.at <= end && (nextId === null || timer.at < this.timers.get(nextId).at)) nextId = id;
            }
            if (nextId === null) break;
            const timer = this.timers.get(nextId);
            this.timers.delete(nextId);
            this.time = timer.at;
            timer.fn();
        }
        this.time = end;
    }
}
