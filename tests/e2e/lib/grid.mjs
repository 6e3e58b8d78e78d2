// A cell edited in a table tab's grid (the table the grid renders for
// assistive technology, and the grid's cell editor in #portal).
import assert from "node:assert/strict";

import { Key } from "selenium-webdriver";

// Opens the editor of the cell in column `column` of the row whose first
// cell is `id` (the row's first cell focused first, then the cell focused
// and clicked: the grid activates a selected cell on a click).
export async function openGridCell(app, grid, id, column) {
  for (const [name, action] of [["id", "focus"], [column, "focus"], [column, "click"]]) {
    await app.driver.wait(
      () =>
        app.driver.executeScript(
          `const grid = document.querySelector(arguments[3]);
           if (!grid) return false;
           const headers = [...grid.querySelectorAll("thead th")].map((th) => th.textContent.replace(/ [▲▼]$/, ""));
           const idAt = headers.indexOf("id");
           for (const row of grid.querySelectorAll("tbody tr")) {
             const cells = row.querySelectorAll("td");
             if (cells[idAt]?.textContent === arguments[0]) {
               cells[headers.indexOf(arguments[2])][arguments[1]]();
               return true;
             }
           }
           return false;`,
          String(id),
          action,
          name,
          grid,
        ),
      10000,
      `no row with id ${id} in the grid`,
    );
    await new Promise((done) => setTimeout(done, 200));
  }
  return app.find("#portal textarea", { timeoutMs: 5000 });
}

// Edits the cell, whose value now is `current`. An editor that opened on
// another cell (the grid re-rendering under the clicks) is closed and the
// cell tried again.
export async function editGridCell(app, grid, id, column, current, value) {
  let editor = null;
  for (let attempt = 0; attempt < 3 && !editor; attempt++) {
    const opened = await openGridCell(app, grid, id, column);
    if ((await opened.getAttribute("value")) === current) editor = opened;
    else {
      await opened.sendKeys(Key.ESCAPE);
      await app.driver.wait(async () => (await app.driver.executeScript('return document.querySelectorAll("#portal textarea").length')) === 0, 5000);
    }
  }
  assert.ok(editor, `the editor of ${column} in row ${id} never opened on "${current}"`);
  await editor.sendKeys(Key.END, ...Array(40).fill(Key.BACK_SPACE), value, Key.ENTER);
  await app.driver.wait(async () => (await app.driver.executeScript('return document.querySelectorAll("#portal textarea").length')) === 0, 5000, "the cell editor stayed open");
}
