// What both shapers do when run as commands: run until stopped, then print their counts.
import { pathToFileURL } from "node:url";

// Prints the shaper's counts as JSON and closes it on Ctrl+C or a kill.
export function runUntilStopped(shaper) {
    const stop = async () => {
        console.log(JSON.stringify(shaper.stats()));
        await shaper.close();
        process.exit(0);
    };
    process.on("SIGINT", stop);
    process.on("SIGTERM", stop);
}

// Runs `main` when `moduleUrl` is the script node was started with, not when it is imported.
export function mainOf(moduleUrl, main) {
    if (!process.argv[1] || moduleUrl !== pathToFileURL(process.argv[1]).href) return;
    main().catch((error) => {
        console.error(error.message);
        process.exit(1);
    });
}
