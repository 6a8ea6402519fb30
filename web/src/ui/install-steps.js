// The three gestures that put the page on the home screen, for the browser the phone runs, with a
// small drawing of what to touch. Browsers that offer their own install prompt get that instead
// (install-guide.js); these steps are for the others, iOS first among them.

// 24-unit drawings in the current text colour, close to the buttons each browser shows.
const DRAWINGS = {
    share: '<path d="M8.5 9.5H6.5v10.5h11V9.5h-2"/><path d="M12 3.5v11M8.5 7 12 3.5 15.5 7"/>',
    addSquare: '<rect x="4" y="4" width="16" height="16" rx="3.5"/><path d="M12 8.5v7M8.5 12h7"/>',
    dots: '<circle cx="12" cy="5.5" r="1.4" fill="currentColor"/><circle cx="12" cy="12" r="1.4" fill="currentColor"/><circle cx="12" cy="18.5" r="1.4" fill="currentColor"/>',
    lines: '<path d="M5 7h14M5 12h14M5 17h14"/>',
    phonePlus: '<rect x="6.5" y="2.5" width="11" height="19" rx="2.5"/><path d="M12 9v6M9 12h6"/>',
    confirm: '<rect x="2.5" y="7" width="19" height="10" rx="5"/><path d="m8.5 12 2.3 2.3 4.7-4.6"/>',
};

export function drawing(name) {
    return (
        '<svg viewBox="0 0 24 24" width="32" height="32" fill="none" stroke="currentColor" stroke-width="1.6" ' +
        `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${DRAWINGS[name]}</svg>`
    );
}

const ANDROID_CONFIRM = { drawing: "confirm", text: "Confirme avec « Installer » ou « Ajouter »", detail: "L’icône Sorvanel arrive sur l’écran d’accueil." };

export const STEPS = {
    ios: [
        { drawing: "share", text: "Touche le bouton Partager", detail: "En bas de Safari, en haut sur iPad." },
        { drawing: "addSquare", text: "Choisis « Sur l’écran d’accueil »", detail: "Fais défiler la liste si besoin." },
        { drawing: "confirm", text: "Touche « Ajouter »", detail: "En haut à droite." },
    ],
    chrome: [
        { drawing: "dots", text: "Ouvre le menu ⋮", detail: "En haut à droite de Chrome." },
        { drawing: "phonePlus", text: "Choisis « Ajouter à l’écran d’accueil »", detail: "Ou « Installer l’application »." },
        ANDROID_CONFIRM,
    ],
    samsung: [
        { drawing: "lines", text: "Ouvre le menu ☰", detail: "En bas à droite de Samsung Internet." },
        { drawing: "phonePlus", text: "Choisis « Ajouter page à »", detail: "Puis « Écran d’accueil »." },
        { drawing: "confirm", text: "Touche « Ajouter »", detail: "L’icône Sorvanel arrive sur l’écran d’accueil." },
    ],
    firefox: [
        { drawing: "dots", text: "Ouvre le menu ⋮", detail: "À côté de la barre d’adresse de Firefox." },
        { drawing: "phonePlus", text: "Choisis « Ajouter à l’écran d’accueil »", detail: "Ou « Installer »." },
        ANDROID_CONFIRM,
    ],
    other: [
        { drawing: "dots", text: "Ouvre le menu du navigateur", detail: "Souvent ⋮ ou ☰, près de la barre d’adresse." },
        { drawing: "phonePlus", text: "Choisis « Ajouter à l’écran d’accueil »", detail: "Ou « Installer »." },
        ANDROID_CONFIRM,
    ],
};

// Every browser on iOS adds to the home screen through the share sheet; an iPad asks for the
// desktop site and says "Macintosh", but has a touch screen.
export function browserOf({ userAgent = "", maxTouchPoints = 0 }) {
    if (/iPhone|iPad|iPod/.test(userAgent) || (/Macintosh/.test(userAgent) && maxTouchPoints > 1)) return "ios";
    if (/SamsungBrowser/.test(userAgent)) return "samsung";
    if (/Android/.test(userAgent) && /Firefox\//.test(userAgent)) return "firefox";
    if (/Android/.test(userAgent) && /Chrome\//.test(userAgent) && !/EdgA|OPR|YaBrowser/.test(userAgent)) return "chrome";
    return "other";
}

// The page runs from its icon: the manifest asks for a window of its own, which iOS tells through
// navigator.standalone and the others through the display mode.
export function runsFromHomeScreen({ matchMedia, navigator }) {
    if (navigator.standalone === true) return true;
    return ["standalone", "fullscreen", "minimal-ui"].some((mode) => matchMedia(`(display-mode: ${mode})`).matches);
}
