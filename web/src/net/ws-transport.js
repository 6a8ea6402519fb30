// The local network transport: one WebSocket to the computer's "/ws", JSON in text frames.
export function webSocketTransport(url) {
    return ({ onOpen, onMessage, onClose }) => {
        const socket = new WebSocket(url);
        let closed = false;
        const closeOnce = () => {
            if (closed) return;
            closed = true;
            onClose();
        };
        socket.onopen = onOpen;
        socket.onmessage = (event) => {
            let message;
            try {
                message = JSON.parse(event.data);
            } catch {
                return;
            }
            onMessage(message);
        };
        socket.onerror = closeOnce;
        socket.onclose = closeOnce;
        return {
            send(message) {
                if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
            },
            close() {
                closed = true;
                socket.close();
            },
        };
    };
}

export function localSocketUrl(location) {
    return `${location.protocol === "https:" ? "wss:" : "ws:"}//${location.host}/ws`;
}
