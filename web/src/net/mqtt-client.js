// The MQTT client library, bundled on its own as mqtt.js: only a phone that uses the relay loads
// it, so the page the computer serves on the Wi-Fi stays small.
import mqtt from "mqtt";

export const connect = mqtt.connect;
