// The window switcher follows the computer while it is open: a window opened there shows up
// without a tap, and a closed sheet asks the computer nothing more.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { WEB_DIR, answerAsComputer, launchPhone, rememberToken, serveStatic, until } from "./harness.mjs";

let server;
before(async () => {
    server = await serveStatic(WEB_DIR);
});
after(() => server.close());

const entry = (id, title) => ({ id, title, app: "Carnet", exe: "carnet", active: false, minimized: false });

test("the windows list refreshes itself while shown, and stops once the sheet is closed", async () => {
    const phone = await launchPhone();
    try {
        const { context, page } = phone;
        const computer = { windows: [entry(1, "Lettre")], asked: 0 };
        await context.route("**/api/windows", (route) => {
            computer.asked += 1;
            route.fulfill({ contentType: "application/json", body: JSON.stringify({ windows: computer.windows }) });
        });
        await rememberToken(context, server.url, "TOKEN-1", "Bureau");
        await answerAsComputer(context);
        await page.goto(server.url);
        await until(async () => (await page.locator("#conn").getAttribute("data-state")) === "online", "online");

        const toolbarButton = page.locator('[data-sheet="windows"]');
        await toolbarButton.click();
        const rows = page.locator("#windows-list li");
        await rows.filter({ hasText: "Lettre" }).waitFor();

        computer.windows = [...computer.windows, entry(2, "Facture de mars")];
        await rows.filter({ hasText: "Facture de mars" }).waitFor();
        assert.equal(await rows.count(), 2);

        await toolbarButton.click();
        await page.locator("#sheet-windows").waitFor({ state: "hidden" });
        const askedWhenClosed = computer.asked;
        await new Promise((done) => setTimeout(done, 6000));
        assert.equal(computer.asked, askedWhenClosed, "a closed sheet asks nothing");

        await toolbarButton.click();
        await until(() => computer.asked > askedWhenClosed, "the list read again on opening");
    } finally {
        await phone.close();
    }
});
