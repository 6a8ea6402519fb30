// What to send so that the computer's text follows the phone's text field: the field is a live
// mirror of what was typed since it was last cleared, and the computer's caret sits at its end.
// Keyboards rewrite the field freely (autocorrect, predictions, composition), so each change is
// read as "erase back to the common start, then type the rest", counted in user-perceived
// characters so one Backspace takes one emoji or one accented letter.

const segmenter =
    typeof Intl !== "undefined" && Intl.Segmenter ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

export function graphemes(text) {
    if (segmenter) return Array.from(segmenter.segment(text), (part) => part.segment);
    return Array.from(text);
}

// {erase: how many Backspaces, type: text to type after them}
export function diffText(before, after) {
    const old = graphemes(before);
    const now = graphemes(after);
    let common = 0;
    while (common < old.length && common < now.length && old[common] === now[common]) common += 1;
    return { erase: old.length - common, type: now.slice(common).join("") };
}
