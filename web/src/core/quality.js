// The computer's quality reports ({"t":"q","n","l","d","j"}) say how many motion packets
// continued a gesture, how many came too late to be hidden (a visible stall), the playout delay
// and the spread of lateness, all since the previous report. The user gets one word for the last
// few reports that carried motion.
import { QUALITY_FAIR_RATIO, QUALITY_SMOOTH_RATIO, QUALITY_WINDOW } from "./tunables.js";

export class QualityMeter {
    constructor() {
        this.reports = [];
    }

    // Returns the current reading, or null while no motion has been measured.
    add(report) {
        const packets = Number(report.n);
        const stalls = Number(report.l);
        if (!(packets > 0) || !(stalls >= 0)) return this.reading();
        this.reports.push({ packets, stalls, delay: Number(report.d) || 0, spread: Number(report.j) || 0 });
        if (this.reports.length > QUALITY_WINDOW) this.reports.shift();
        return this.reading();
    }

    reading() {
        if (this.reports.length === 0) return null;
        let packets = 0;
        let stalls = 0;
        for (const report of this.reports) {
            packets += report.packets;
            stalls += report.stalls;
        }
        const ratio = stalls / packets;
        const latest = this.reports[this.reports.length - 1];
        let word = "saccadé";
        if (ratio < QUALITY_SMOOTH_RATIO) word = "fluide";
        else if (ratio < QUALITY_FAIR_RATIO) word = "correct";
        return { word, delay: latest.delay, spread: latest.spread };
    }
}
