// Asks in the page before a step that cannot be undone: the button gives way to the question and
// its two answers. A browser dialog would look foreign to the page and block it.
export function confirmInPage(button, { question, confirmLabel, onConfirm }) {
    const box = document.createElement("div");
    box.className = "confirm";
    box.setAttribute("role", "alertdialog");
    const text = document.createElement("p");
    text.textContent = question;
    const keep = answerButton("Annuler", "");
    const go = answerButton(confirmLabel, "primary danger");
    box.append(text, keep, go);
    const close = () => {
        box.remove();
        button.hidden = false;
    };
    keep.addEventListener("click", () => {
        close();
        button.focus();
    });
    go.addEventListener("click", () => {
        close();
        onConfirm();
    });
    button.hidden = true;
    button.after(box);
    // The button may sit at the bottom of a scrolled sheet: the answers must be in view.
    box.scrollIntoView({ block: "nearest" });
    keep.focus();
}

function answerButton(label, className) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    button.className = className;
    return button;
}
