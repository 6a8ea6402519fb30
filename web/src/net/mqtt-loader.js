// Loads mqtt.js, beside the page, the first time a broker connection is needed. A failed load
// (the phone lost its network meanwhile) is forgotten, so the next attempt fetches it again.
const SCRIPT = "mqtt.js";
const GLOBAL = "sorvanelMqtt";

let loading = null;

export function loadMqttConnect() {
    if (globalThis[GLOBAL]) return Promise.resolve(globalThis[GLOBAL].connect);
    loading ??= new Promise((resolve, reject) => {
        const script = document.createElement("script");
        script.src = SCRIPT;
        script.async = true;
        const failed = () => {
            script.remove();
            reject(new Error(SCRIPT));
        };
        script.onload = () => (globalThis[GLOBAL] ? resolve(globalThis[GLOBAL].connect) : failed());
        script.onerror = failed;
        document.head.append(script);
    }).catch((error) => {
        loading = null;
        throw error;
    });
    return loading;
}
