// The computers this phone reached through QR links: which one the pad drives, a switch to
// another one, and forgetting one (its key and token leave the phone).
import { confirmInPage } from "./confirm.js";
import { haptic } from "./dom.js";

export class ComputersList {
    // `section` is shown once `shownFrom` computers are remembered; `list` is its <ul>.
    constructor({ section, list, shownFrom, onUse, onForget }) {
        Object.assign(this, { section, list, shownFrom, onUse, onForget });
    }

    render(computers, currentId) {
        this.section.hidden = computers.length < this.shownFrom;
        this.list.replaceChildren(...computers.map((computer) => this.#row(computer, computer.id === currentId)));
    }

    #row(computer, current) {
        const item = document.createElement("li");
        item.classList.toggle("active", current);
        const what = document.createElement("span");
        what.className = "what";
        const title = document.createElement("span");
        title.className = "title";
        title.textContent = computer.name || "Ordinateur";
        const state = document.createElement("span");
        state.className = "app";
        // Two computers may bear the same name; their addresses on their own networks tell them apart.
        const facts = [current ? "piloté maintenant" : "", computer.token ? "appairé" : "à appairer", computer.local];
        state.textContent = facts
            .filter(Boolean)
            .join(" · ");
        what.append(title, state);

        const actions = document.createElement("span");
        actions.className = "actions";
        if (!current) actions.append(this.#button("Utiliser", () => this.onUse(computer.id)));
        const forget = this.#button("Oublier", () =>
            confirmInPage(forget, {
                question: `Oublier ${computer.name || "cet ordinateur"} ? Ce téléphone devra être appairé à nouveau pour le piloter.`,
                confirmLabel: "Oublier",
                onConfirm: () => this.onForget(computer.id),
            }),
        );
        actions.append(forget);
        item.append(what, actions);
        return item;
    }

    #button(label, act) {
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = label;
        button.addEventListener("click", () => {
            haptic();
            act();
        });
        return button;
    }
}
